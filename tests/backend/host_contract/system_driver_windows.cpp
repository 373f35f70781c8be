// The contract suite's hands on Win32 (under Wine here): the host's windows found by their class
// in this process, the close command as the system menu sends it, and the notification-area
// messages the shell sends for a click.

#include <windows.h>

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

}  // namespace corvane::platform::contract
