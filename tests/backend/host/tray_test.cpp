// The tray menu, its handlers and the truthful status line.

#include <gtest/gtest.h>

#include "fake_host.h"
#include "lib/tray_menu.h"

namespace corvane {
namespace {

using testing::FakeHost;

TEST(TrayMenu, FiveEntriesInDisplayOrder) {
  const auto entries = lib::tray_menu_entries(vpn::VpnState::Disconnected);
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

TEST(TrayMenu, StatusLineTellsTheTunnelState) {
  const std::pair<vpn::VpnState, const char*> cases[] = {
      {vpn::VpnState::Disconnected, "Status: Disconnected"},
      {vpn::VpnState::Connecting, "Status: Connecting"},
      {vpn::VpnState::Connected, "Status: Connected"},
      {vpn::VpnState::Disconnecting, "Status: Disconnecting"},
      {vpn::VpnState::Error, "Status: Error"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(lib::tray_status_text(state), text);
    const auto entries = lib::tray_menu_entries(state);
    EXPECT_EQ(entries.front().text, text);
    EXPECT_FALSE(entries.front().enabled);
  }
}

TEST(TrayMenu, MenuHandlerByIdentifier) {
  struct Case {
    const char* id;
    bool start_visible;
    std::vector<std::string> calls;
    std::optional<int> quit;
  };
  const Case cases[] = {
      {"show", false, {"show", "focus"}, {}},
      {"show", true, {"show", "focus"}, {}},
      {"quit", true, {}, 0},
      {"status", false, {}, {}},
      {"connect", false, {}, {}},
      {"disconnect", true, {}, {}},
      {"Show", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.window.visible = c.start_visible;
    lib::handle_tray_menu(host, c.id);
    EXPECT_EQ(host.window.calls, c.calls) << c.id;
    EXPECT_EQ(host.quit_code, c.quit) << c.id;
    if (std::string(c.id) == "show") {
      EXPECT_EQ(host.window.visible, true);
    }
  }
}

TEST(TrayMenu, ShowWithoutAWindowDoesNothing) {
  FakeHost host;
  host.has_window = false;
  lib::handle_tray_menu(host, "show");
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
    lib::handle_tray_event(host, c.event);
    EXPECT_EQ(host.window.calls, c.calls) << static_cast<int>(c.event);
    EXPECT_FALSE(host.quit_code);
  }
}

TEST(TrayEvents, TwoClicksHideThenShowAgain) {
  FakeHost host;
  host.window.visible = true;
  lib::handle_tray_event(host, platform::TrayEvent::click);
  lib::handle_tray_event(host, platform::TrayEvent::click);
  EXPECT_EQ(host.window.calls, (std::vector<std::string>{"hide", "show", "focus"}));
  EXPECT_EQ(host.window.visible, true);
}

TEST(TrayEvents, ClickWithoutAWindowDoesNothing) {
  FakeHost host;
  host.has_window = false;
  lib::handle_tray_event(host, platform::TrayEvent::click);
  EXPECT_TRUE(host.window.calls.empty());
}

TEST(TrayStatus, AFailedConnectUnderTheKillSwitchReadsBlocked) {
  EXPECT_EQ(lib::tray_status_text(vpn::VpnState::Error, true), "Status: Blocked (kill switch)");
  EXPECT_EQ(lib::tray_status_text(vpn::VpnState::Error, false), "Status: Error");
  // Connected or connecting under the block is the tunnel at work, not a block to report.
  EXPECT_EQ(lib::tray_status_text(vpn::VpnState::Connected, true), "Status: Connected");
  EXPECT_EQ(lib::tray_status_text(vpn::VpnState::Connecting, true), "Status: Connecting");
}

}  // namespace
}  // namespace corvane
