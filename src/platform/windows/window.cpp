// The main window: frameless (WS_POPUP), not resizable, in the taskbar, with a drop shadow.
#include "platform/windows/host_parts.h"
#include "platform/windows/wide.h"

namespace corvane::platform::windows {

std::optional<MonitorSize> Win32Window::monitor_size() {
  HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == 0) return std::nullopt;
  return MonitorSize{info.rcMonitor.right - info.rcMonitor.left,
                     info.rcMonitor.bottom - info.rcMonitor.top};
}

bool Win32Window::move_to(int x, int y) {
  return SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

bool Win32Window::show() {
  ShowWindow(hwnd_, SW_SHOW);
  return IsWindowVisible(hwnd_) != 0;
}

bool Win32Window::hide() {
  ShowWindow(hwnd_, SW_HIDE);
  return IsWindowVisible(hwnd_) == 0;
}

bool Win32Window::focus() {
  SetForegroundWindow(hwnd_);
  return SetFocus(hwnd_) != nullptr || GetFocus() == hwnd_;
}

std::optional<bool> Win32Window::is_visible() {
  if (IsWindow(hwnd_) == 0) return std::nullopt;
  return IsWindowVisible(hwnd_) != 0;
}

bool Win32Window::start_drag() {
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(primary) & 0x8000) == 0) return false;
  // The system's own move loop, as if the press had been on a caption.
  ReleaseCapture();
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return true;
}

HWND create_main_window(const WindowSettings& settings, void* owner) {
  // The size is given in logical pixels; the window is made at the system's scale.
  const UINT dpi = GetDpiForSystem();
  const int width = MulDiv(settings.width, static_cast<int>(dpi), 96);
  const int height = MulDiv(settings.height, static_cast<int>(dpi), 96);
  // No caption or frame; the system menu keeps Alt+F4 and the taskbar's own commands.
  const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, to_wide(settings.title).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), owner);
  if (hwnd == nullptr) return nullptr;
  if (HICON icon = icon_from_png(settings.icon_png, 16)) {
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  return hwnd;
}

HICON icon_from_png(std::span<const std::uint8_t> png, int size) {
  if (png.empty()) return nullptr;
  // Icon resources may hold PNG data as they are (Windows Vista and later).
  auto* bytes = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(png.data()));
  return CreateIconFromResourceEx(bytes, static_cast<DWORD>(png.size()), TRUE, 0x00030000, size,
                                  size, LR_DEFAULTCOLOR);
}

void post_task(HWND target, std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (PostMessageW(target, kRunTask, 0, reinterpret_cast<LPARAM>(owned)) == 0) delete owned;
}

}  // namespace corvane::platform::windows
