// The Win32 host: one window "main" showing the page through WebView2 (closed, with its
// environment, while the window stays hidden), the tray, and the message loop on the main
// thread, which is a single-threaded COM apartment for the web view.
#include <windows.h>

#include <objbase.h>

#include <mutex>
#include <optional>

#include "platform/errors.h"
#include "platform/host.h"
#include "platform/page_release.h"
#include "platform/windows/host_parts.h"

namespace corvane::platform {
namespace windows {
namespace {

class Win32Host final : public Host {
 public:
  explicit Win32Host(const AppCallbacks& callbacks) : callbacks_(callbacks) {}
  Window* find_window(std::string_view label) override {
    return window_ && label == label_ ? window_.get() : nullptr;
  }
  std::unique_ptr<Tray> create_tray(TrayConfig config, std::string& error) override {
    return create_win32_tray(std::move(config), error);
  }
  // Like the GTK loop, nothing posted runs once quit is asked: WM_QUIT comes only after every
  // message already queued, so those are freed unrun instead.
  void quit(int code) override {
    {
      std::lock_guard lock(post_mutex_);
      accepting_ = false;
    }
    quitting_ = true;
    PostQuitMessage(code);
  }
  void post(std::function<void()> task) override {
    // Under the lock the window cannot go away between the check and the post.
    std::lock_guard lock(post_mutex_);
    if (accepting_) post_task(window_->hwnd(), std::move(task));
  }
  bool send_to_page(std::string_view json, PageWake wake) override {
    // Without a runtime there never is a page: the notice stays, and the window is the answer.
    if (!release_ || (view_ && !view_->has_runtime())) return false;
    if (wake == PageWake::if_present && release_->released()) return false;
    if (release_->loaded()) return view_ && view_->send_page_message(json);
    release_->when_loaded([this, message = std::string(json)] {
      if (view_) (void)view_->send_page_message(message);
    });
    return true;
  }

  bool open(const WindowSettings& settings, std::string& error);
  // Starts the page in the window. A host given nothing to serve or answer keeps the window
  // empty: there is no page to show, and none to give back.
  void start_view(const WindowSettings& settings) {
    if (callbacks_.bridge == nullptr || !callbacks_.serve) {
      return;
    }
    settings_ = settings;
    PageRelease::Actions actions;
    // The notice that no runtime is installed holds nothing back and stays as it is.
    actions.build = [this] {
      if (!view_) build_view();
    };
    actions.release = [this] {
      if (view_ && view_->has_runtime()) view_.reset();
    };
    actions.arm = [this](std::chrono::milliseconds delay) {
      SetTimer(window_->hwnd(), kReleaseTimer, static_cast<UINT>(delay.count()), nullptr);
    };
    actions.disarm = [this] { KillTimer(window_->hwnd(), kReleaseTimer); };
    actions.busy = callbacks_.page_busy;
    release_.emplace(settings.release_page_after, std::move(actions));
    build_view();
    if (window_->is_visible() != true) release_->window_hidden();
  }
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Ends posting for good, frees what was posted but not run, and destroys the window.
  void close();

 private:
  static constexpr UINT_PTR kReleaseTimer = 1;

  void build_view() {
    view_ = start_main_view(
        window_->hwnd(), settings_, callbacks_,
        [this](std::function<void()> task) { post(std::move(task)); },
        [this] {
          if (release_) release_->page_loaded();
        });
  }

  const AppCallbacks& callbacks_;
  std::string label_;
  WindowSettings settings_;
  std::unique_ptr<Win32Window> window_;
  std::unique_ptr<webview2::WebView2View> view_;  // torn down before the window; null: released
  std::optional<PageRelease> release_;
  std::mutex post_mutex_;
  bool accepting_ = false;
  bool quitting_ = false;  // main thread only
};

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return host != nullptr ? host->handle(hwnd, message, wparam, lparam)
                         : DefWindowProcW(hwnd, message, wparam, lparam);
}

bool Win32Host::open(const WindowSettings& settings, std::string& error) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.style = CS_DROPSHADOW;  // the shadow a frameless window otherwise lacks
  type.lpfnWndProc = &window_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  type.lpszClassName = kWindowClass;
  RegisterClassExW(&type);  // fails harmlessly when already registered
  label_ = settings.label;
  HWND hwnd = create_main_window(settings, this);
  if (hwnd == nullptr) {
    error =
        "the window could not be created: " + system_error_text(static_cast<int>(GetLastError()));
    return false;
  }
  window_ = std::make_unique<Win32Window>(hwnd);
  std::lock_guard lock(post_mutex_);
  accepting_ = true;
  return true;
}

LRESULT Win32Host::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (!quitting_) (*task)();
    return 0;
  }
  if (message == WM_SIZE && view_) {
    view_->fit();
  }
  if (message == WM_TIMER && wparam == kReleaseTimer) {
    KillTimer(hwnd, kReleaseTimer);
    if (release_ && !quitting_) release_->timer_fired();
    return 0;
  }
  // Whatever shows or hides the window (the tray, a second start, a refused close), the page
  // follows it.
  if (message == WM_SHOWWINDOW && release_ && !quitting_) {
    if (wparam != FALSE) {
      release_->window_shown();
    } else {
      release_->window_hidden();
    }
  }
  if (message == WM_CLOSE && window_ && callbacks_.on_window_event) {
    // A refused close keeps the window (and the page in it); the handler hides it.
    if (callbacks_.on_window_event(*this, *window_, WindowEvent::close_requested)) return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Tasks posted after the loop ended are freed, not run.
void drain_posted_tasks(HWND hwnd) {
  MSG message;
  while (PeekMessageW(&message, hwnd, kRunTask, kRunTask, PM_REMOVE) != 0) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
}

void Win32Host::close() {
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
  }
  release_.reset();
  view_.reset();
  if (!window_) return;
  KillTimer(window_->hwnd(), kReleaseTimer);
  drain_posted_tasks(window_->hwnd());
  DestroyWindow(window_->hwnd());
}

// The web view's objects live in a single-threaded apartment on the loop's thread, entered for
// one run and left after the view is gone.
class ComApartment {
 public:
  ComApartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (entered_) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_;
};

// The host lives as long as the runner, not just as long as run(): the tunnel manager's state
// listener and the command runtime may still post to it while the program takes itself down.
class Win32Runner final : public HostRunner {
 public:
  int run(const WindowSettings& settings, const AppCallbacks& callbacks,
          std::string& fatal_error) override {
    const ComApartment apartment;
    if (host_) host_->close();
    host_ = std::make_unique<Win32Host>(callbacks);
    Win32Host& host = *host_;
    if (!host.open(settings, fatal_error)) return 1;
    if (callbacks.setup) {
      if (auto failure = callbacks.setup(host)) {
        fatal_error = *failure;
        host.close();
        return 1;
      }
    }
    host.start_view(settings);
    // Shown only now, where the setup step placed it: a window shown first and moved after
    // can be put back by a late report of its first position (seen under Wine on X).
    Window* window = host.find_window(settings.label);
    if (!settings.start_hidden && window->is_visible() != true) window->show();
    MSG message;
    int code = 0;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (message.message == WM_QUIT) code = static_cast<int>(message.wParam);
    host.close();
    return code;
  }

 private:
  std::unique_ptr<Win32Host> host_;
};

}  // namespace
}  // namespace windows

std::unique_ptr<HostRunner> create_host_runner() {
  return std::make_unique<windows::Win32Runner>();
}

}  // namespace corvane::platform
