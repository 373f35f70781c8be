#include "app/shell.h"

#include "app/identity.h"
#include "app/placement.h"
#include "app/tray_menu.h"

namespace corvane::app {

std::optional<std::string> run_setup(platform::Host& host, Shell& shell,
                                     vpn::VpnState initial_state) {
  platform::TrayConfig tray;
  tray.icon_png = shell.tray_icon_png;
  tray.tooltip = std::string(kTrayTooltip);
  tray.entries = tray_menu_entries(initial_state);
  tray.on_menu = [&host](std::string_view id) { handle_tray_menu(host, id); };
  tray.on_event = [&host](platform::TrayEvent event) { handle_tray_event(host, event); };
  std::string error;
  shell.tray = host.create_tray(std::move(tray), error);
  if (!shell.tray) {
    return error.empty() ? std::string("the tray icon could not be built") : error;
  }

  auto* window = host.find_window(kMainWindowLabel);
  if (!window) {
    return std::nullopt;
  }
  place_main_window(*window);
  if (shell.start_hidden) {
    return std::nullopt;
  }
  (void)window->show();
  (void)window->focus();
  return std::nullopt;
}

bool handle_window_event(platform::Host& /*host*/, platform::Window& window,
                         platform::WindowEvent event) {
  if (event != platform::WindowEvent::close_requested) {
    return false;
  }
  (void)window.hide();
  return true;
}

}  // namespace corvane::app
