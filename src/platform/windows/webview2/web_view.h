#pragma once
// The web view in the main window under WebView2: the embedded files served from memory on the
// page's own https origin, navigation kept there, no new windows, and the page's bridge answered
// only for messages from that origin. Without a runtime the window shows a notice instead.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::platform::windows::webview2 {

struct ViewConfig {
  HWND parent = nullptr;
  std::wstring program_folder;    // where WebView2Loader.dll may sit
  std::wstring user_data_folder;  // the runtime's profile for this program
  std::string start_page;         // path inside the embedded files, e.g. "index.html"
  // serve and bridge; must outlive the view.
  const AppCallbacks* callbacks = nullptr;
  // Runs a task on the window's thread (answers may come from command threads).
  std::function<void(std::function<void()>)> post;
  // Developer tools, the default context menu and the browser's own accelerator keys.
  bool developer_features = false;
  // Each time a navigation of the page has finished; run through `post`, never from inside a
  // call into the runtime.
  std::function<void()> loaded;
};

class WebView2View {
 public:
  virtual ~WebView2View() = default;
  // Keeps the view filling the parent's client area (call on WM_SIZE).
  virtual void fit() = 0;
  // False once it is known that no runtime could be started (the notice is shown).
  virtual bool has_runtime() const = 0;
  // Hands one JSON message to the page's bridge; false while there is no page.
  virtual bool send_page_message(std::string_view json) = 0;
};

// Starts creating the view; creation finishes asynchronously on the parent's message loop.
// Destroying the view closes its controller and lets go of its environment, so that the
// runtime's browser processes may end.
std::unique_ptr<WebView2View> start_web_view(ViewConfig config);

}  // namespace corvane::platform::windows::webview2
