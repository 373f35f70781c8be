#pragma once
// The Win32 host's pieces: the frameless window, the notification-area icon and the loop that
// drives them. Internal to the host; the rest of the program sees only platform/host.h.

#include <windows.h>

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/host.h"
#include "platform/windows/webview2/web_view.h"

namespace corvane::platform::windows {

inline constexpr wchar_t kWindowClass[] = L"CorvaneWindow";
inline constexpr wchar_t kTrayClass[] = L"CorvaneTray";
inline constexpr UINT kRunTask = WM_APP + 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;

class Win32Window final : public Window {
 public:
  explicit Win32Window(HWND hwnd) : hwnd_(hwnd) {}
  std::optional<MonitorSize> monitor_size() override;
  bool move_to(int x, int y) override;
  bool show() override;
  bool hide() override;
  bool focus() override;
  std::optional<bool> is_visible() override;
  bool start_drag() override;
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_;
};

// Creates the frameless, fixed-size window for the taskbar, not yet shown (the runner shows it
// once the setup step has placed it); null on failure.
HWND create_main_window(const WindowSettings& settings, void* owner);

// An icon from PNG bytes (16 x 16 RGBA), or null.
HICON icon_from_png(std::span<const std::uint8_t> png, int size);

std::unique_ptr<Tray> create_win32_tray(TrayConfig config, std::string& error);

// Starts the page in `window` (the host's main window): the runtime's view, or the notice that
// none is installed. `callbacks` must outlive the view; `post` runs a task on the window's thread;
// `loaded` is told each finished load of the page.
std::unique_ptr<webview2::WebView2View> start_main_view(
    HWND window, const WindowSettings& settings, const AppCallbacks& callbacks,
    std::function<void(std::function<void()>)> post, std::function<void()> loaded);

// Runs `task` on the thread that owns `target` (a window of this host).
void post_task(HWND target, std::function<void()> task);

}  // namespace corvane::platform::windows
