#pragma once
// Pieces of the window process (corvane-window): the GTK window as the seam's Window and the web
// view with its private scheme and bridge. Not part of the platform seam.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::platform::gtk {

std::unique_ptr<Window> make_window_adapter(GtkWindow* window);

// The last button press on the view, for dragging the frameless window.
struct PressMemory {
  int button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 time = 0;
};
void remember_press(GtkWindow* window, const PressMemory& press);
PressMemory last_press(GtkWindow* window);  // button 0 when there was none

// Answers a request for one file of the interface, at once or later; empty when there is none.
using ServeFile =
    std::function<void(std::string path, std::function<void(std::optional<ServedFile>)> done)>;

// The web view, its private scheme and the bridge. Everything runs on the main thread;
// `post` is how answers produced elsewhere come back to it.
struct ViewSetup {
  BridgeHandler* bridge = nullptr;
  ServeFile serve;
  GtkWindow* window = nullptr;
  std::function<void(std::function<void()>)> post;
  std::function<void()> loaded;   // each time a load of the page has finished
  std::function<void()> pressed;  // each button press on the page
};
// The view holds the only reference to its own context: destroying the view gives back the
// context, and with it the web and network processes it started.
WebKitWebView* create_web_view(const ViewSetup& setup);

// Puts the bridge's page script in place again when it changed, for pages loaded from now on.
void refresh_bridge_script(WebKitWebView* view);

// The page's first load, relative to the app origin ("index.html").
void load_start_page(WebKitWebView* view, const std::string& page);

// Hands a tray request to the page when the view shows the app's own page; false otherwise.
bool send_page_message(WebKitWebView* view, std::string_view json);

// Test builds only, for each view made: trust a test certificate, report each finished load.
void install_test_hooks(WebKitWebView* view);

// Test builds only: runs a probe line as the body of an async function in the page and prints
// its JSON result (or the error) on stdout.
void run_probe_script(WebKitWebView* view, const std::string& body);

}  // namespace corvane::platform::gtk
