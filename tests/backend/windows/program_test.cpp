// corvane.exe under Wine on a 1920 x 1080 display: its window appears at the bottom-right, a
// close request hides it and the program keeps running; `--hidden` keeps it hidden from the
// start; `--version` prints the version to the output it is given; with no WebView2 runtime the
// window says what is missing.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/windows/webview2/missing_runtime_notice.h"
#include "platform/windows/webview2/runtime_discovery.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

std::filesystem::path corvane_program() {
  return (own_executable()->parent_path() / CORVANE_PROGRAM_FROM_TESTS).lexically_normal();
}

TEST(CorvaneProgram, PrintsItsVersionAndEnds) {
  unsigned long code = 99;
  EXPECT_EQ(test::run_with_input(corvane_program(), "", L"--version", &code),
            "Corvane " CORVANE_EXPECTED_VERSION "\r\n");
  EXPECT_EQ(code, 0u);
}

TEST(CorvaneProgram, StartsWithOnlyTheTrayWhenHidden) {
  HANDLE process = test::start_plain(corvane_program(), L"--hidden");
  ASSERT_NE(process, nullptr);
  HWND window = nullptr;
  ASSERT_TRUE(test::eventually([&] {
    window = static_cast<HWND>(test::window_of(GetProcessId(process), L"CorvaneWindow"));
    return window != nullptr;
  }));
  // Past the setup step (the window is placed there) and still hidden.
  EXPECT_TRUE(test::eventually([&] {
    RECT placed{};
    GetWindowRect(window, &placed);
    return placed.left == 1920 - 332 && placed.top == 1080 - 632;
  }));
  EXPECT_EQ(IsWindowVisible(window), 0);
  EXPECT_EQ(WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(process, 0);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

TEST(CorvaneProgram, PlacesItsWindowAndHidesItOnClose) {
  const auto program = corvane_program();
  HANDLE process = test::start_plain(program, L"");
  ASSERT_NE(process, nullptr);
  HWND window = nullptr;
  ASSERT_TRUE(test::eventually([&] {
    window = static_cast<HWND>(test::window_of(GetProcessId(process), L"CorvaneWindow"));
    return window != nullptr && IsWindowVisible(window) != 0;
  }));
  RECT placed{};
  // The setup step moves the window right after showing it.
  EXPECT_TRUE(test::eventually([&] {
    GetWindowRect(window, &placed);
    return placed.left == 1920 - 332 && placed.top == 1080 - 632;
  })) << placed.left
      << "," << placed.top;
  EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_CAPTION, 0);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(test::eventually([&] { return IsWindowVisible(window) == 0; }));
  EXPECT_NE(IsWindow(window), 0);
  EXPECT_EQ(WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a close request must not end the program";
  TerminateProcess(process, 0);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

TEST(CorvaneProgram, WithoutAWebView2RuntimeTheWindowSaysWhatIsMissing) {
  namespace wv = windows::webview2;
  RegDeleteKeyExW(HKEY_CURRENT_USER, wv::kRuntimeClientStateKey, 0, 0);
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wv::kRuntimeClientStateKey, view, 0);
  }
  HANDLE process = test::start_plain(corvane_program(), L"");
  ASSERT_NE(process, nullptr);
  std::wstring shown;
  EXPECT_TRUE(test::eventually([&] {
    HWND window = static_cast<HWND>(test::window_of(GetProcessId(process), L"CorvaneWindow"));
    HWND notice = window ? FindWindowExW(window, nullptr, L"STATIC", nullptr) : nullptr;
    wchar_t text[1024] = {};
    if (notice != nullptr) {
      GetWindowTextW(notice, text, 1024);
    }
    shown = text;
    return !shown.empty();
  }));
  EXPECT_EQ(shown, wv::kMissingRuntimeText);
  EXPECT_EQ(WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the program keeps running for its tray";
  TerminateProcess(process, 0);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

// One copy per session: a second start shows the first one's window and ends with code 0.
TEST(CorvaneProgram, ASecondStartHandsOverToTheFirst) {
  const auto program =
      (own_executable()->parent_path() / CORVANE_PROGRAM_FROM_TESTS).lexically_normal();
  HANDLE first = test::start_plain(program, L"");
  ASSERT_NE(first, nullptr);
  HWND window = nullptr;
  ASSERT_TRUE(test::eventually([&] {
    window = static_cast<HWND>(test::window_of(GetProcessId(first), L"CorvaneWindow"));
    return window != nullptr && IsWindowVisible(window) != 0;
  }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(test::eventually([&] { return IsWindowVisible(window) == 0; }));

  HANDLE second = test::start_plain(program, L"");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(second, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1234;
  GetExitCodeProcess(second, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(test::eventually([&] { return IsWindowVisible(window) != 0; }))
      << "the first copy shows its window again";
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(second);
  TerminateProcess(first, 0);
  WaitForSingleObject(first, INFINITE);
  CloseHandle(first);
}

}  // namespace
}  // namespace corvane::platform
