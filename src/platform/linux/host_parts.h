#pragma once
// Pieces of the GTK host, shared between its files. Not part of the platform seam.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::platform::gtk {

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png);

std::unique_ptr<Window> make_window_adapter(GtkWindow* window);

std::unique_ptr<Tray> make_status_icon_tray(TrayConfig config, std::string& error);

// The last button press on the view, for dragging the frameless window.
struct PressMemory {
  int button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 time = 0;
};
void remember_press(GtkWindow* window, const PressMemory& press);
PressMemory last_press(GtkWindow* window);  // button 0 when there was none

// The web view, its private scheme and the bridge. Everything runs on the main thread;
// `post` is how answers produced elsewhere come back to it.
struct ViewSetup {
  const AppCallbacks* callbacks = nullptr;
  GtkWindow* window = nullptr;
  std::function<void(std::function<void()>)> post;
  std::function<void()> loaded;  // each time a load of the page has finished
};
// The view holds the only reference to its own context: destroying the view gives back the
// context, and with it the web and network processes it started.
WebKitWebView* create_web_view(const ViewSetup& setup);

// The page's first load, relative to the app origin ("index.html").
void load_start_page(WebKitWebView* view, const std::string& page);

// Test builds only, for each view made: trust a test certificate, report each finished load.
void install_test_hooks(WebKitWebView* view);

// Test builds only, once: let a test drive the page and the tray over stdin. `current` is the
// view now (null while the page is released); `page_state` answers "@page".
void start_test_probe(std::function<WebKitWebView*()> current,
                      std::function<std::string()> page_state);

// Test builds only: "entries", "click" or "choose ID" on the tray; the answer as JSON text.
std::string tray_probe(const std::string& command);

// Hands a tray request to the page when the view shows the app's own page; false otherwise.
bool send_page_message(WebKitWebView* view, std::string_view json);

}  // namespace corvane::platform::gtk
