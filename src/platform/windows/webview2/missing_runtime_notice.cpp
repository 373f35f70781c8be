/*
 * Puts a plain static control holding the missing-runtime text inside the parent window, inset on
 * every side by a DPI-scaled margin, and returns it, or null if it cannot be created.
 */
#include "platform/windows/webview2/missing_runtime_notice.h"

namespace corvane::platform::windows::webview2 {

HWND show_missing_runtime_notice(HWND parent) {
  RECT area{};
  GetClientRect(parent, &area);
  // 16 logical pixels scaled to the window's DPI: at 144 DPI, MulDiv(16, 144, 96) gives 24.
  const int margin = MulDiv(16, static_cast<int>(GetDpiForWindow(parent)), 96);
  HWND text = CreateWindowExW(0, L"STATIC", kMissingRuntimeText,
                              WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, margin, margin,
                              area.right - 2 * margin, area.bottom - 2 * margin, parent, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (text != nullptr) {
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
  }
  return text;
}

}  // namespace corvane::platform::windows::webview2
