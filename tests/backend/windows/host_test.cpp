// The Win32 host under Wine: the frameless window found by its label, moved, hidden and shown,
// a refused close that only hides, the tray's icon messages as events, and quit's exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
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

TEST(Win32Host, WindowIsFramelessFixedAndMovesHidesAndShows) {
  RECT placed{};
  LONG style = 0;
  std::optional<MonitorSize> monitor;
  std::vector<std::optional<bool>> visible;
  std::string fatal;
  const int code = run_host(
      [&](Host& host) -> std::optional<std::string> {
        EXPECT_EQ(host.find_window("other"), nullptr);
        Window* window = host.find_window("main");
        if (window == nullptr) return "no window";
        auto hwnd = static_cast<HWND>(test::window_of(GetCurrentProcessId(), L"CorvaneWindow"));
        style = GetWindowLongW(hwnd, GWL_STYLE);
        monitor = window->monitor_size();
        EXPECT_TRUE(window->show());
        EXPECT_TRUE(window->hide());
        visible.push_back(window->is_visible());
        // However setup leaves it, the window is shown once setup is done.
        host.post([&, window] { visible.push_back(window->is_visible()); });
        // Moved once the loop has taken in the window's first placement (under Wine, the X
        // server reports it late), and read back after the move has been taken in too.
        host.post([&, window, hwnd] {
          EXPECT_TRUE(window->move_to(40, 30));
          host.post([&, hwnd] {
            GetWindowRect(hwnd, &placed);
            host.quit(7);
          });
        });
        return std::nullopt;
      },
      nullptr, fatal);
  EXPECT_EQ(code, 7) << fatal;
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0) << "no title bar, no resizing edge";
  ASSERT_TRUE(monitor.has_value());
  EXPECT_GT(monitor->width, 0);
  EXPECT_EQ(placed.left, 40);
  EXPECT_EQ(placed.top, 30);
  EXPECT_EQ(placed.right - placed.left, MulDiv(320, static_cast<int>(GetDpiForSystem()), 96));
  EXPECT_EQ(visible, (std::vector<std::optional<bool>>{false, true}));
}

TEST(Win32Host, ARefusedCloseKeepsTheWindowAndTheHandlerHidesIt) {
  std::vector<WindowEvent> events;
  std::optional<bool> visible_after;
  bool still_there = false;
  std::string fatal;
  const int code = run_host(
      [&](Host& host) -> std::optional<std::string> {
        auto hwnd = static_cast<HWND>(test::window_of(GetCurrentProcessId(), L"CorvaneWindow"));
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        host.post([&, hwnd] {
          still_there = IsWindow(hwnd) != 0;
          visible_after = host.find_window("main")->is_visible();
          host.quit(0);
        });
        return std::nullopt;
      },
      [&](Host&, Window& window, WindowEvent event) {
        events.push_back(event);
        window.hide();
        return true;
      },
      fatal);
  EXPECT_EQ(code, 0) << fatal;
  EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::close_requested});
  EXPECT_TRUE(still_there);
  EXPECT_EQ(visible_after, false);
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

// Work finished elsewhere while the program ends: posted after quit, it is freed and never run,
// even by a host whose loop is long gone.
TEST(Win32Host, TasksPostedAfterQuitAreDropped) {
  const std::vector<std::uint8_t> icon = tray_png();
  auto runner = create_host_runner();
  Host* kept = nullptr;
  std::vector<std::string> ran;
  AppCallbacks callbacks;
  callbacks.setup = [&](Host& host) -> std::optional<std::string> {
    kept = &host;
    host.post([&] {
      ran.push_back("before quit");
      host.quit(3);
      host.post([&] { ran.push_back("after quit"); });
    });
    return std::nullopt;
  };
  std::string fatal;
  EXPECT_EQ(runner->run(main_window(icon), callbacks, fatal), 3) << fatal;
  ASSERT_NE(kept, nullptr);
  std::thread([kept, &ran] { kept->post([&ran] { ran.push_back("from a thread"); }); }).join();
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageW(&message);
  EXPECT_EQ(ran, std::vector<std::string>{"before quit"});
  EXPECT_EQ(kept->send_to_page(PageAction::connect), false) << "no page in this build";
}

TEST(Win32Host, AFailingSetupEndsStartUpWithItsError) {
  std::string fatal;
  const int code =
      run_host([](Host&) { return std::optional<std::string>("no tray"); }, nullptr, fatal);
  EXPECT_NE(code, 0);
  EXPECT_EQ(fatal, "no tray");
}

}  // namespace
}  // namespace corvane::platform
