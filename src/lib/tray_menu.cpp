#include "lib/tray_menu.h"

#include "lib/identity.h"

namespace corvane::lib {

namespace {

void show_and_focus(platform::Window& window) {
  (void)window.show();
  (void)window.focus();
}

}  // namespace

std::string tray_status_text(vpn::VpnState state) {
  switch (state) {
    case vpn::VpnState::Connected:
      return "Status: Connected";
    case vpn::VpnState::Connecting:
      return "Status: Connecting";
    case vpn::VpnState::Disconnecting:
      return "Status: Disconnecting";
    case vpn::VpnState::Error:
      return "Status: Error";
    case vpn::VpnState::Disconnected:
      break;
  }
  return "Status: Disconnected";
}

std::string tray_status_text(vpn::VpnState state, bool kill_switch_engaged) {
  // A failed connect with the block in place: the machine is cut off on purpose, not broken.
  if (kill_switch_engaged && state == vpn::VpnState::Error) {
    return std::string(kBlockedStatusText);
  }
  return tray_status_text(state);
}

std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state) {
  return {
      {std::string(kStatusEntryId), tray_status_text(state), false},
      {"show", "Show Window", true},
      {"connect", "Connect", true},
      {"disconnect", "Disconnect", false},
      {"quit", "Quit Corvane", true},
  };
}

void handle_tray_menu(platform::Host& host, std::string_view id) {
  if (id == "show") {
    if (auto* window = host.find_window(kMainWindowLabel)) {
      show_and_focus(*window);
    }
  } else if (id == "quit") {
    host.quit(0);
  }
}

void handle_tray_event(platform::Host& host, platform::TrayEvent event) {
  if (event != platform::TrayEvent::click) {
    return;
  }
  auto* window = host.find_window(kMainWindowLabel);
  if (!window) {
    return;
  }
  // A visibility question that fails counts as hidden, so the click brings the window back.
  if (window->is_visible().value_or(false)) {
    (void)window->hide();
  } else {
    show_and_focus(*window);
  }
}

}  // namespace corvane::lib
