#pragma once
// What the window shows instead of the page when no WebView2 runtime can be found: a native
// text that says what is missing and where to get it. The tray keeps working.

#include <windows.h>

namespace corvane::platform::windows::webview2 {

inline constexpr wchar_t kMissingRuntimeText[] =
    L"Corvane needs the Microsoft Edge WebView2 Runtime\r\n\r\n"
    L"Get it from Microsoft at https://go.microsoft.com/fwlink/p/?LinkId=2124703 "
    L"(or search for \"WebView2 Runtime\" on microsoft.com), install it, then start Corvane "
    L"again.";

// A static text filling `parent`'s client area; null when it cannot be made.
HWND show_missing_runtime_notice(HWND parent);

}  // namespace corvane::platform::windows::webview2
