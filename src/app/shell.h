#pragma once
// The window's life: the setup step that builds the tray and places the window, and the
// window-event handler that turns a close request into hiding.

#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"
#include "vpn/records.h"

namespace corvane::app {

// The tray lives from the setup step until the program ends.
struct Shell {
  std::unique_ptr<platform::Tray> tray;
  std::span<const std::uint8_t> tray_icon_png;
  bool start_hidden = false;  // only the tray: the window waits for the tray's "show"
};

// Builds the tray (its failure fails the step), then places, shows and focuses the window
// (placed only when the shell starts hidden).
std::optional<std::string> run_setup(platform::Host& host, Shell& shell,
                                     vpn::VpnState initial_state);

// Close requests are refused and the window hidden; the page and its state live on.
bool handle_window_event(platform::Host& host, platform::Window& window,
                         platform::WindowEvent event);

}  // namespace corvane::app
