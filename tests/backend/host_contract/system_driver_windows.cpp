// The contract suite's hands on Win32 (under Wine here): the host's windows found by their class
// in this process, the close command as the system menu sends it, and the notification-area
// messages the shell sends for a click.

#include <windows.h>

#include <cwchar>
#include <filesystem>

#include "../windows/webview2_runtime_key.h"
#include "platform/paths.h"
#include "platform/windows/host_parts.h"
#include "system_driver.h"

namespace corvane::platform::contract {
namespace {

// This process's top-level window of class `type` (other test programs may show windows of the
// same class meanwhile), or null.
HWND own_window(const wchar_t* type) {
  struct Search {
    const wchar_t* type;
    HWND found;
  } search{type, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (owner != GetCurrentProcessId() || wcscmp(name, search->type) != 0) {
          return TRUE;
        }
        search->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

std::optional<std::string> desktop_missing() {
  return std::nullopt;  // Wine's desktop is always there; the stage gives it its display
}

std::optional<Origin> window_origin() {
  HWND window = own_window(windows::kWindowClass);
  RECT placed{};
  if (window == nullptr || GetWindowRect(window, &placed) == 0) {
    return std::nullopt;
  }
  return Origin{placed.left, placed.top};
}

// Alt+F4 and the taskbar's Close arrive as the system command, which becomes WM_CLOSE.
bool request_close() {
  HWND window = own_window(windows::kWindowClass);
  return window != nullptr && PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) != 0;
}

// What the shell sends the icon's window for one click of the primary button.
bool click_tray() {
  HWND icon = own_window(windows::kTrayClass);
  if (icon == nullptr) {
    return false;
  }
  return PostMessageW(icon, windows::kTrayMessage, 0, MAKELPARAM(WM_LBUTTONDOWN, 1)) != 0 &&
         PostMessageW(icon, windows::kTrayMessage, 0, MAKELPARAM(WM_LBUTTONUP, 1)) != 0;
}

void deliver_queued() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

namespace {

// What the fake runtime (loaded by the host) says it did; empty before the host loaded it.
std::wstring fake_runtime_query(const char* what) {
  HMODULE runtime = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  using Query = int (*)(const char*, wchar_t*, int);
  auto query =
      runtime == nullptr
          ? nullptr
          : reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(runtime, "fake_query")));
  if (query == nullptr) {
    return {};
  }
  std::wstring text(1 << 16, L'\0');
  query(what, text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

}  // namespace

int engine_parts() {
  int environments = 0;
  int controllers = 0;
  const std::wstring engine = fake_runtime_query("engine");
  if (swscanf(engine.c_str(), L"environments=%d controllers=%d", &environments, &controllers) !=
      2) {
    return 0;  // no runtime loaded: nothing of it alive
  }
  return environments + controllers;
}

std::vector<std::string> tray_requests_received(const std::vector<std::string>&) {
  std::vector<std::string> requests;
  const std::wstring all = fake_runtime_query("page_messages");
  std::size_t start = 0;
  for (std::size_t end = all.find(L'\n'); end != std::wstring::npos;
       start = end + 1, end = all.find(L'\n', start)) {
    const std::wstring line = all.substr(start, end - start);
    for (const wchar_t* action : {L"connect", L"disconnect"}) {
      if (line == std::wstring(LR"({"tray":")") + action + L"\"}") {
        requests.emplace_back(action == std::wstring(L"connect") ? "connect" : "disconnect");
      }
    }
  }
  return requests;
}

// The fake runtime the Windows tests build, registered as the installed one. Held loaded here
// too: a host that gives its page back lets go of the runtime's library, and the fake's record
// of what the host did would go with it.
namespace {
HMODULE held_runtime = nullptr;
}  // namespace

EngineForPages::EngineForPages() {
  const std::filesystem::path folder =
      own_executable().value().parent_path() / CORVANE_FAKE_RUNTIME_FROM_TESTS;
  const std::wstring name = folder.wstring();
  test::register_webview2_runtime(&name);
  held_runtime = LoadLibraryW(
      (folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll").wstring().c_str());
}

EngineForPages::~EngineForPages() {
  test::register_webview2_runtime(nullptr);
  if (held_runtime != nullptr) FreeLibrary(held_runtime);
  held_runtime = nullptr;
}

}  // namespace corvane::platform::contract
