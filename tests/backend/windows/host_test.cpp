// The Win32 host under Wine, beyond the contract every host meets: the frameless, fixed window
// shown once setup is done, the tray's other icon messages, and no page to take the tray's
// requests.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/host.h"
#include "platform/paths.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

std::vector<std::uint8_t> tray_png() {
  const auto file = own_executable()->parent_path() / CORVANE_TRAY_PNG_FROM_TESTS;
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

WindowSettings main_window(const std::vector<std::uint8_t>& icon) {
  WindowSettings settings;
  settings.app_id = "net.corvane.app";
  settings.label = "main";
  settings.title = "Corvane";
  settings.width = 320;
  settings.height = 580;
  settings.page = "index.html";
  settings.icon_png = icon;
  return settings;
}

// Runs the host with `setup` and returns run()'s result; `setup` drives the rest through post().
int run_host(const std::function<std::optional<std::string>(Host&)>& setup,
             const std::function<bool(Host&, Window&, WindowEvent)>& on_event, std::string& fatal) {
  const std::vector<std::uint8_t> icon = tray_png();
  AppCallbacks callbacks;
  callbacks.setup = setup;
  callbacks.on_window_event = on_event;
  return create_host_runner()->run(main_window(icon), callbacks, fatal);
}

// Moving, hiding and showing, a refused close, a click on the tray, late posts and the
// hand-over are the seam's contract, checked for every host in tests/backend/host_contract; these
// are what the Win32 host adds.

TEST(Win32Host, WindowIsFramelessFixedAndShownAfterSetupHoweverSetupLeftIt) {
  LONG style = 0;
  RECT placed{};
  std::optional<bool> visible_in_setup;
  std::optional<bool> visible_after;
  std::string fatal;
  const int code = run_host(
      [&](Host& host) -> std::optional<std::string> {
        Window* window = host.find_window("main");
        if (window == nullptr) return "no window";
        auto hwnd = static_cast<HWND>(test::window_of(GetCurrentProcessId(), L"CorvaneWindow"));
        style = GetWindowLongW(hwnd, GWL_STYLE);
        GetWindowRect(hwnd, &placed);
        EXPECT_TRUE(window->hide());
        visible_in_setup = window->is_visible();
        host.post([&, window] {
          visible_after = window->is_visible();
          host.quit(7);
        });
        return std::nullopt;
      },
      nullptr, fatal);
  EXPECT_EQ(code, 7) << fatal;
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0) << "no title bar, no resizing edge";
  EXPECT_EQ(placed.right - placed.left, MulDiv(320, static_cast<int>(GetDpiForSystem()), 96));
  EXPECT_EQ(visible_in_setup, false);
  EXPECT_EQ(visible_after, true);
}

// One completed left click is one click, as on Linux; presses, the middle button and hovering
// toggle nothing.
TEST(Win32Host, TrayReportsACompletedLeftClickOnce) {
  std::vector<TrayEvent> events;
  std::string tray_error;
  std::string fatal;
  std::unique_ptr<Tray> tray;
  const int code = run_host(
      [&](Host& host) -> std::optional<std::string> {
        TrayConfig config;
        const std::vector<std::uint8_t> icon = tray_png();
        config.icon_png = icon;
        config.tooltip = "Corvane";
        config.entries = {{"status", "Status: Disconnected", false},
                          {"quit", "Quit Corvane", true}};
        config.on_event = [&](TrayEvent event) { events.push_back(event); };
        tray = host.create_tray(std::move(config), tray_error);
        if (!tray) return "tray: " + tray_error;
        tray->set_entry_text("status", "Status: Connected");
        auto icon_window =
            static_cast<HWND>(test::window_of(GetCurrentProcessId(), L"CorvaneTray"));
        // What the shell sends for a left click, a middle click, a double click and a hover.
        // (A right click opens the menu, which would wait for a choice.)
        for (const UINT event : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP,
                                 WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_MOUSEMOVE}) {
          PostMessageW(icon_window, WM_APP + 2, 0, MAKELPARAM(event, 1));
        }
        host.post([&host] { host.quit(0); });
        return std::nullopt;
      },
      nullptr, fatal);
  EXPECT_EQ(code, 0) << fatal;
  EXPECT_EQ(events, (std::vector<TrayEvent>{TrayEvent::click, TrayEvent::double_click,
                                            TrayEvent::click, TrayEvent::move}));
}

// The tray's connect and disconnect go to the page; without a page to take them the host says so,
// and the caller shows the window instead.
TEST(Win32Host, WithoutAPageARequestForThePageIsRefused) {
  std::optional<bool> taken;
  std::string fatal;
  const int code = run_host(
      [&](Host& host) -> std::optional<std::string> {
        host.post([&] {
          taken = host.send_to_page(R"({"tray":"connect"})", PageWake::bring_back);
          host.quit(0);
        });
        return std::nullopt;
      },
      nullptr, fatal);
  EXPECT_EQ(code, 0) << fatal;
  EXPECT_EQ(taken, false) << "no page in this build";
}

}  // namespace
}  // namespace corvane::platform
