#include "app/tray_menu.h"

#include "app/identity.h"

namespace corvane::app {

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

namespace {

bool can_connect(vpn::VpnState state) {
  return state == vpn::VpnState::Disconnected || state == vpn::VpnState::Error;
}

// A block the kill switch holds after a failure is lifted by Disconnect, so it stays offered.
bool can_disconnect(vpn::VpnState state, bool kill_switch_engaged) {
  return state == vpn::VpnState::Connecting || state == vpn::VpnState::Connected ||
         (kill_switch_engaged && state == vpn::VpnState::Error);
}

constexpr std::string_view kConnectId = "connect";
constexpr std::string_view kDisconnectId = "disconnect";

}  // namespace

std::string tray_status_text(vpn::VpnState state, bool kill_switch_engaged) {
  // A failed connect with the block in place: the machine is cut off on purpose, not broken.
  if (kill_switch_engaged && state == vpn::VpnState::Error) {
    return std::string(kBlockedStatusText);
  }
  return tray_status_text(state);
}

std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state, bool kill_switch_engaged) {
  return {
      {std::string(kStatusEntryId), tray_status_text(state, kill_switch_engaged), false},
      {"show", "Show Window", true},
      {std::string(kConnectId), "Connect", can_connect(state)},
      {std::string(kDisconnectId), "Disconnect", can_disconnect(state, kill_switch_engaged)},
      {"quit", "Quit Corvane", true},
  };
}

vpn::VpnState tray_state_for(vpn::VpnState previous, vpn::VpnState state,
                             bool kill_switch_engaged) {
  const bool lost = previous == vpn::VpnState::Connected && state == vpn::VpnState::Disconnected;
  return lost && kill_switch_engaged ? vpn::VpnState::Error : state;
}

void show_tunnel_state(platform::Tray& tray, vpn::VpnState state, bool kill_switch_engaged) {
  tray.set_entry_text(kStatusEntryId, tray_status_text(state, kill_switch_engaged));
  tray.set_entry_enabled(kConnectId, can_connect(state));
  tray.set_entry_enabled(kDisconnectId, can_disconnect(state, kill_switch_engaged));
}

void show_main_window(platform::Host& host) {
  if (auto* window = host.find_window(kMainWindowLabel)) {
    show_and_focus(*window);
  }
}

void handle_tray_menu(platform::Host& host, std::string_view id) {
  if (id == "show") {
    show_main_window(host);
  } else if (id == "quit") {
    host.quit(0);
  } else if (id == kConnectId || id == kDisconnectId) {
    const auto action =
        id == kConnectId ? platform::PageAction::connect : platform::PageAction::disconnect;
    // Without a page there is no session to connect with: the window is the honest answer.
    if (!host.send_to_page(action)) {
      show_main_window(host);
    }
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

}  // namespace corvane::app
