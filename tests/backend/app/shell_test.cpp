// Placement, the setup step and close handling against a fake host.

#include <gtest/gtest.h>

#include "app/placement.h"
#include "app/shell.h"
#include "fake_host.h"

namespace corvane {
namespace {

using testing::FakeHost;
using testing::FakeWindow;

TEST(Placement, BottomRightCornerOfTheMonitorInPhysicalPixels) {
  struct Case {
    platform::MonitorSize monitor;
    app::Position expected;
  };
  const Case cases[] = {
      {{1920, 1080}, {1588, 448}},
      {{2560, 1440}, {2228, 808}},
      {{3840, 2160}, {3508, 1528}},
      {{1366, 768}, {1034, 136}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.monitor = c.monitor;
    app::place_main_window(window);
    EXPECT_EQ(app::main_window_position(c.monitor), c.expected) << c.monitor.width;
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0],
              "move " + std::to_string(c.expected.x) + " " + std::to_string(c.expected.y));
  }
}

TEST(Placement, UnknownMonitorLeavesTheWindowWhereItIs) {
  FakeWindow window;
  window.monitor.reset();
  app::place_main_window(window);
  EXPECT_TRUE(window.calls.empty());
}

TEST(Setup, BuildsTheTrayThenPlacesShowsAndFocusesTheWindow) {
  FakeHost host;
  host.window.monitor = platform::MonitorSize{1920, 1080};
  host.window.visible = false;
  app::Shell shell;
  EXPECT_FALSE(app::run_setup(host, shell, vpn::VpnState::Disconnected));
  ASSERT_NE(host.tray, nullptr);
  EXPECT_EQ(shell.tray.get(), host.tray);
  EXPECT_EQ(host.tray->config.tooltip, "Corvane");
  EXPECT_EQ(host.window.calls, (std::vector<std::string>{"move 1588 448", "show", "focus"}));
  EXPECT_EQ(host.window.visible, true);
}

TEST(Setup, StartingHiddenBuildsTheTrayAndPlacesTheWindowWithoutShowingIt) {
  FakeHost host;
  host.window.monitor = platform::MonitorSize{1920, 1080};
  host.window.visible = false;
  app::Shell shell;
  shell.start_hidden = true;
  EXPECT_FALSE(app::run_setup(host, shell, vpn::VpnState::Disconnected));
  ASSERT_NE(host.tray, nullptr);
  EXPECT_EQ(host.window.calls, (std::vector<std::string>{"move 1588 448"}));
  EXPECT_EQ(host.window.visible, false);
}

TEST(Setup, TrayFailureFailsTheStepBeforeTheWindowIsTouched) {
  FakeHost host;
  host.tray_fails = true;
  app::Shell shell;
  auto error = app::run_setup(host, shell, vpn::VpnState::Disconnected);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "no tray for you");
  EXPECT_TRUE(host.window.calls.empty());
}

TEST(Setup, SucceedsWithoutAWindowAndWhenWindowOperationsFail) {
  FakeHost no_window;
  no_window.has_window = false;
  app::Shell shell;
  EXPECT_FALSE(app::run_setup(no_window, shell, vpn::VpnState::Disconnected));
  EXPECT_NE(no_window.tray, nullptr);

  FakeHost failing;
  failing.window.monitor = platform::MonitorSize{2560, 1440};
  failing.window.fail_operations = true;
  app::Shell other;
  EXPECT_FALSE(app::run_setup(failing, other, vpn::VpnState::Disconnected));
  EXPECT_EQ(failing.window.calls, (std::vector<std::string>{"move 2228 808", "show", "focus"}));
}

TEST(WindowEvents, CloseRequestIsRefusedAndHidesTheWindow) {
  FakeHost host;
  EXPECT_TRUE(app::handle_window_event(host, host.window, platform::WindowEvent::close_requested));
  EXPECT_EQ(host.window.visible, false);
  EXPECT_EQ(host.window.calls, std::vector<std::string>{"hide"});
  EXPECT_FALSE(host.quit_code);

  host.window.calls.clear();
  EXPECT_FALSE(app::handle_window_event(host, host.window, platform::WindowEvent::other));
  EXPECT_TRUE(host.window.calls.empty());
}

TEST(WindowEvents, FailedHideStillRefusesTheClose) {
  FakeHost host;
  host.window.fail_operations = true;
  EXPECT_TRUE(app::handle_window_event(host, host.window, platform::WindowEvent::close_requested));
}

}  // namespace
}  // namespace corvane
