#pragma once
// Pieces of the GTK host in corvane, shared between its files: GTK only, never the web engine
// (the page lives in the window process, see window_process.h). Not part of the platform seam.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::platform::gtk {

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png);

std::unique_ptr<Tray> make_status_icon_tray(TrayConfig config, std::string& error);

// Test builds only, once: let a test drive the page and the tray over stdin. A page line goes to
// `to_page`, which answers false while there is no page; `page_state` answers "@page".
void start_test_probe(std::function<bool(const std::string& line)> to_page,
                      std::function<std::string()> page_state);

// Test builds only: "entries", "click" or "choose ID" on the tray; the answer as JSON text.
std::string tray_probe(const std::string& command);

}  // namespace corvane::platform::gtk
