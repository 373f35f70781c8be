// The notification-area icon (Shell_NotifyIconW) with its menu. A hidden window of its own
// receives the icon's mouse messages: a completed left click is one click (as on Linux), a
// completed right click opens the menu.
#include <windows.h>
// after windows.h, which defines its types
#include <shellapi.h>

#include "platform/errors.h"
#include "platform/windows/host_parts.h"
#include "platform/windows/wide.h"

namespace corvane::platform::windows {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kFirstCommand = 1;

class Win32Tray final : public Tray {
 public:
  explicit Win32Tray(TrayConfig config) : config_(std::move(config)) {}
  ~Win32Tray() override;
  bool build(std::string& error);
  void set_entry_text(std::string_view id, const std::string& text) override;
  void set_entry_enabled(std::string_view id, bool enabled) override;
  void notify(const std::string& title, const std::string& body) override;

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void on_icon_message(UINT event);
  void open_menu();

  TrayConfig config_;
  HWND hwnd_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  bool added_ = false;
};

// Records the system's text for the last failure; always false, for `return fail(...)`.
bool fail(std::string& error, const std::string& prefix = "") {
  error = prefix + system_error_text(static_cast<int>(GetLastError()));
  return false;
}

bool Win32Tray::build(std::string& error) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = &Win32Tray::procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kTrayClass;
  RegisterClassExW(&type);  // fails harmlessly when already registered
  hwnd_ = CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  menu_ = CreatePopupMenu();
  if (hwnd_ == nullptr || menu_ == nullptr) return fail(error);
  for (size_t i = 0; i < config_.entries.size(); ++i) {
    const MenuEntry& entry = config_.entries[i];
    const UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
    if (AppendMenuW(menu_, flags, kFirstCommand + i, to_wide(entry.text).c_str()) == 0) {
      return fail(error);
    }
  }
  icon_ = icon_from_png(config_.icon_png, 16);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  wcsncpy(data.szTip, to_wide(config_.tooltip).c_str(), ARRAYSIZE(data.szTip) - 1);
  if (icon_ == nullptr || Shell_NotifyIconW(NIM_ADD, &data) == 0) {
    return fail(error, "the tray icon could not be added: ");
  }
  added_ = true;
  // Version 4: the event in the low word of lParam, hover reported as popup open/close.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

Win32Tray::~Win32Tray() {
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd_;
    data.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (menu_ != nullptr) DestroyMenu(menu_);
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

void Win32Tray::set_entry_text(std::string_view id, const std::string& text) {
  for (size_t i = 0; i < config_.entries.size(); ++i) {
    if (config_.entries[i].id != id) continue;
    config_.entries[i].text = text;
    const UINT flags = MF_BYCOMMAND | MF_STRING | (config_.entries[i].enabled ? 0 : MF_GRAYED);
    ModifyMenuW(menu_, kFirstCommand + i, flags, kFirstCommand + i, to_wide(text).c_str());
  }
}

void Win32Tray::notify(const std::string& title, const std::string& body) {
  if (!added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd_;
  data.uID = kIconId;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  // The shell cuts longer texts itself; the copies only keep within the fixed buffers.
  wcsncpy(data.szInfoTitle, to_wide(title).c_str(), ARRAYSIZE(data.szInfoTitle) - 1);
  wcsncpy(data.szInfo, to_wide(body).c_str(), ARRAYSIZE(data.szInfo) - 1);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Win32Tray::set_entry_enabled(std::string_view id, bool enabled) {
  for (size_t i = 0; i < config_.entries.size(); ++i) {
    if (config_.entries[i].id != id) continue;
    config_.entries[i].enabled = enabled;
    EnableMenuItem(menu_, kFirstCommand + i, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  }
}

void Win32Tray::on_icon_message(UINT event) {
  switch (event) {
    case WM_LBUTTONUP:
      if (config_.on_event) config_.on_event(TrayEvent::click);
      break;
    case WM_RBUTTONUP:
      open_menu();
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      if (config_.on_event) config_.on_event(TrayEvent::double_click);
      break;
    case WM_MOUSEMOVE:
      if (config_.on_event) config_.on_event(TrayEvent::move);
      break;
    case NIN_POPUPOPEN:
      if (config_.on_event) config_.on_event(TrayEvent::enter);
      break;
    case NIN_POPUPCLOSE:
      if (config_.on_event) config_.on_event(TrayEvent::leave);
      break;
    default:
      break;
  }
}

void Win32Tray::open_menu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  SetForegroundWindow(hwnd_);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu_, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (chosen >= kFirstCommand && chosen - kFirstCommand < config_.entries.size() &&
      config_.on_menu) {
    config_.on_menu(config_.entries[chosen - kFirstCommand].id);
  }
}

LRESULT CALLBACK Win32Tray::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == kTrayMessage && tray != nullptr) {
    tray->on_icon_message(LOWORD(lparam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<Tray> create_win32_tray(TrayConfig config, std::string& error) {
  auto tray = std::make_unique<Win32Tray>(std::move(config));
  if (!tray->build(error)) return nullptr;
  return tray;
}

}  // namespace corvane::platform::windows
