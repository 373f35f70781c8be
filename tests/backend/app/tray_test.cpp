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
      app::show_tunnel_state(tray, c.state);
      ASSERT_EQ(tray.config.entries.size(), entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(tray.config.entries[i].text, entries[i].text) << c.text << " " << i;
        EXPECT_EQ(tray.config.entries[i].enabled, entries[i].enabled) << c.text << " " << i;
      }
    }
  }
}

TEST(TrayMenu, MenuHandlerByIdentifier) {
  using platform::PageAction;
  struct Case {
    const char* id;
    bool start_visible;
    bool page_shown;
    std::vector<std::string> calls;
    std::optional<int> quit;
    std::vector<PageAction> to_page;
  };
  const Case cases[] = {
      {"show", false, true, {"show", "focus"}, {}, {}},
      {"show", true, true, {"show", "focus"}, {}, {}},
      {"quit", true, true, {}, 0, {}},
      {"status", false, true, {}, {}, {}},
      // The page holds the session and the transports: it connects and disconnects, the window
      // stays as it is.
      {"connect", false, true, {}, {}, {PageAction::connect}},
      {"disconnect", false, true, {}, {}, {PageAction::disconnect}},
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
    EXPECT_EQ(host.page_actions, c.to_page) << c.id;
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

TEST(TrayStatus, AFailedConnectUnderTheKillSwitchReadsBlocked) {
  EXPECT_EQ(app::tray_status_text(vpn::VpnState::Error, true), "Status: Blocked (kill switch)");
  EXPECT_EQ(app::tray_status_text(vpn::VpnState::Error, false), "Status: Error");
  // Connected or connecting under the block is the tunnel at work, not a block to report.
  EXPECT_EQ(app::tray_status_text(vpn::VpnState::Connected, true), "Status: Connected");
  EXPECT_EQ(app::tray_status_text(vpn::VpnState::Connecting, true), "Status: Connecting");
}

// A lost tunnel is told from a stopped one by what came before: a stop passes through
// Disconnecting, while a tunnel program that ends by itself goes from Connected straight to
// Disconnected. Only the lost one under the kill switch's block reads as blocked.
TEST(TrayStatus, ALostTunnelUnderTheKillSwitchReadsBlocked) {
  using vpn::VpnState;
  struct Case {
    VpnState previous;
    VpnState state;
    bool blocked;
    const char* line;
  };
  const Case cases[] = {
      {VpnState::Connected, VpnState::Disconnected, true, "Status: Blocked (kill switch)"},
      {VpnState::Connected, VpnState::Disconnected, false, "Status: Disconnected"},
      {VpnState::Disconnecting, VpnState::Disconnected, true, "Status: Disconnected"},
      {VpnState::Connecting, VpnState::Error, true, "Status: Blocked (kill switch)"},
      {VpnState::Connected, VpnState::Disconnecting, true, "Status: Disconnecting"},
      {VpnState::Disconnected, VpnState::Connecting, true, "Status: Connecting"},
  };
  for (const Case& c : cases) {
    const VpnState shown = app::tray_state_for(c.previous, c.state, c.blocked);
    EXPECT_EQ(app::tray_status_text(shown, c.blocked), c.line)
        << app::tray_status_text(c.previous) << " -> " << app::tray_status_text(c.state);
  }
  // Lost and blocked: Connect is offered again, as after a failed connect, and Disconnect
  // stays offered, since it is what lifts the block.
  const auto entries = app::tray_menu_entries(
      app::tray_state_for(VpnState::Connected, VpnState::Disconnected, true), true);
  EXPECT_EQ(entries[0].text, "Status: Blocked (kill switch)");
  EXPECT_TRUE(entries[2].enabled);
  EXPECT_TRUE(entries[3].enabled);
}

// Disconnect is offered exactly while there is something to end: a tunnel starting or running,
// or a block held after a failure; a plain failure or an idle machine has nothing to end.
TEST(TrayStatus, DisconnectIsOfferedWhileATunnelRunsOrTrafficIsBlocked) {
  using vpn::VpnState;
  struct Case {
    VpnState state;
    bool blocked;
    bool disconnect;
  };
  const Case cases[] = {
      {VpnState::Error, true, true},          {VpnState::Error, false, false},
      {VpnState::Disconnected, false, false}, {VpnState::Connecting, true, true},
      {VpnState::Connected, false, true},     {VpnState::Disconnecting, true, false},
  };
  for (const Case& c : cases) {
    platform::TrayConfig config;
    config.entries = app::tray_menu_entries(VpnState::Disconnected);
    testing::FakeTray tray(config);
    app::show_tunnel_state(tray, c.state, c.blocked);
    const auto& entry = tray.config.entries[3];
    ASSERT_EQ(entry.id, "disconnect");
    EXPECT_EQ(entry.enabled, c.disconnect) << app::tray_status_text(c.state, c.blocked);
  }
}

}  // namespace
}  // namespace corvane
