// The tray menu, its handlers and the truthful status line.

#include <gtest/gtest.h>

#include "app/tray_menu.h"
#include "fake_host.h"

namespace corvane {
namespace {

using testing::FakeHost;

TEST(TrayMenu, FiveEntriesInDisplayOrder) {
  const auto entries = app::tray_menu_entries(vpn::VpnState::Disconnected);
  struct Expected {
    const char* id;
    const char* text;
    bool enabled;
  };
  const Expected expected[] = {
      {"status", "Status: Disconnected", false},
      {"show", "Show Window", true},
      {"connect", "Connect", true},
      {"disconnect", "Disconnect", false},
      {"quit", "Quit Corvane", true},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].id, expected[i].id) << i;
    EXPECT_EQ(entries[i].text, expected[i].text) << i;
    EXPECT_EQ(entries[i].enabled, expected[i].enabled) << i;
  }
}

// Connect only when it can start something, Disconnect only when there is something to stop.
TEST(TrayMenu, StatusLineAndEnabledEntriesFollowTheTunnelState) {
  struct Case {
    vpn::VpnState state;
    const char* text;
    bool connect;
    bool disconnect;
  };
  const Case cases[] = {
      {vpn::VpnState::Disconnected, "Status: Disconnected", true, false},
      {vpn::VpnState::Connecting, "Status: Connecting", false, true},
      {vpn::VpnState::Connected, "Status: Connected", false, true},
      {vpn::VpnState::Reconnecting, "Status: Reconnecting", false, true},
      // The machine is cut off on purpose: both ways out of it are offered.
      {vpn::VpnState::Blocked, "Status: Blocked (kill switch)", true, true},
      {vpn::VpnState::Disconnecting, "Status: Disconnecting", false, false},
      {vpn::VpnState::Error, "Status: Error", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::tray_status_text(c.state), c.text);
    const auto entries = app::tray_menu_entries(c.state);
    EXPECT_EQ(entries[0].text, c.text);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[2].enabled, c.connect) << c.text;
    EXPECT_EQ(entries[3].enabled, c.disconnect) << c.text;

    // A built menu brought to the same state shows the same entries, whatever it showed before.
    for (const auto before : {vpn::VpnState::Connected, vpn::VpnState::Disconnected}) {
      testing::FakeTray tray({{}, "Corvane", app::tray_menu_entries(before), {}, {}});
      app::show_tunnel_state(tray, vpn::VpnStatus{c.state});
      ASSERT_EQ(tray.config.entries.size(), entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(tray.config.entries[i].text, entries[i].text) << c.text << " " << i;
        EXPECT_EQ(tray.config.entries[i].enabled, entries[i].enabled) << c.text << " " << i;
      }
    }
  }
}

TEST(TrayMenu, MenuHandlerByIdentifier) {
  struct Case {
    const char* id;
    bool start_visible;
    bool page_shown;
    std::vector<std::string> calls;
    std::optional<int> quit;
    std::vector<std::string> to_page;
  };
  const Case cases[] = {
      {"show", false, true, {"show", "focus"}, {}, {}},
      {"show", true, true, {"show", "focus"}, {}, {}},
      {"quit", true, true, {}, 0, {}},
      {"status", false, true, {}, {}, {}},
      // The page holds the session and the transports: it connects and disconnects, the window
      // stays as it is.
      {"connect", false, true, {}, {}, {R"({"tray":"connect"})"}},
      {"disconnect", false, true, {}, {}, {R"({"tray":"disconnect"})"}},
      // No page to take it: the window comes up instead of nothing happening.
      {"connect", false, false, {"show", "focus"}, {}, {}},
      {"disconnect", false, false, {"show", "focus"}, {}, {}},
      {"Show", false, true, {}, {}, {}},
      {"Connect", false, true, {}, {}, {}},
      {"", false, true, {}, {}, {}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.window.visible = c.start_visible;
    host.page_shown = c.page_shown;
    app::handle_tray_menu(host, c.id);
    EXPECT_EQ(host.window.calls, c.calls) << c.id;
    EXPECT_EQ(host.quit_code, c.quit) << c.id;
    EXPECT_EQ(host.page_messages, c.to_page) << c.id;
    if (!c.calls.empty()) {
      EXPECT_EQ(host.window.visible, true);
    }
  }
}

TEST(TrayMenu, ShowWithoutAWindowDoesNothing) {
  FakeHost host;
  host.has_window = false;
  app::handle_tray_menu(host, "show");
  EXPECT_TRUE(host.window.calls.empty());
  EXPECT_FALSE(host.quit_code);
}

TEST(TrayEvents, ClickTogglesOtherEventsAreIgnored) {
  struct Case {
    platform::TrayEvent event;
    std::optional<bool> visible;  // empty: the visibility question fails
    std::vector<std::string> calls;
  };
  using platform::TrayEvent;
  const Case cases[] = {
      {TrayEvent::click, true, {"hide"}},
      {TrayEvent::click, false, {"show", "focus"}},
      {TrayEvent::click, std::nullopt, {"show", "focus"}},
      {TrayEvent::double_click, true, {}},
      {TrayEvent::enter, false, {}},
      {TrayEvent::move, false, {}},
      {TrayEvent::leave, true, {}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.window.visible = c.visible;
    app::handle_tray_event(host, c.event);
    EXPECT_EQ(host.window.calls, c.calls) << static_cast<int>(c.event);
    EXPECT_FALSE(host.quit_code);
  }
}

TEST(TrayEvents, TwoClicksHideThenShowAgain) {
  FakeHost host;
  host.window.visible = true;
  app::handle_tray_event(host, platform::TrayEvent::click);
  app::handle_tray_event(host, platform::TrayEvent::click);
  EXPECT_EQ(host.window.calls, (std::vector<std::string>{"hide", "show", "focus"}));
  EXPECT_EQ(host.window.visible, true);
}

TEST(TrayEvents, ClickWithoutAWindowDoesNothing) {
  FakeHost host;
  host.has_window = false;
  app::handle_tray_event(host, platform::TrayEvent::click);
  EXPECT_TRUE(host.window.calls.empty());
}

// The status line says what the tunnel is doing, with the attempt while it comes back.
TEST(TrayStatus, TheRecordsStateAttemptAndNetworkReadAsOneLine) {
  using vpn::VpnState;
  struct Case {
    vpn::VpnStatus status;
    const char* line;
  };
  vpn::VpnStatus reconnecting{VpnState::Reconnecting};
  reconnecting.attempt = 3;
  vpn::VpnStatus waiting = reconnecting;
  waiting.waiting_for_network = true;
  vpn::VpnStatus blocked{VpnState::Blocked};
  blocked.cause = vpn::BlockCause::Leftover;
  vpn::VpnStatus always{VpnState::Blocked};
  always.cause = vpn::BlockCause::Always;
  // The window cannot reach the service: its last word on the tunnel is no longer the truth.
  vpn::VpnStatus missing{VpnState::Error};
  missing.service_missing = true;
  vpn::VpnStatus refused{VpnState::Error};
  refused.service_refused = true;
  const Case cases[] = {
      {reconnecting, "Status: Reconnecting (attempt 3)"},
      {waiting, "Status: Waiting for network"},
      {blocked, "Status: Blocked (kill switch)"},
      {always, "Status: Blocked (always require VPN)"},
      {missing, "Status: Service not running"},
      {refused, "Status: Not allowed to use the service"},
      {vpn::VpnStatus{VpnState::Connected}, "Status: Connected"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::tray_status_text(c.status), c.line);
    testing::FakeTray tray({{}, "Corvane", app::tray_menu_entries(VpnState::Connected), {}, {}});
    app::show_tunnel_state(tray, c.status);
    EXPECT_EQ(tray.config.entries[0].text, c.line);
  }
}

}  // namespace
}  // namespace corvane
