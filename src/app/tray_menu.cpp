#include "app/tray_menu.h"

#include "app/identity.h"
#include "app/tunnel_messages.h"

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
    case vpn::VpnState::Reconnecting:
      return "Status: Reconnecting";
    case vpn::VpnState::Blocked:
      return std::string(kBlockedStatusText);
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
  return state == vpn::VpnState::Disconnected || state == vpn::VpnState::Error ||
         state == vpn::VpnState::Blocked;
}

bool can_disconnect(vpn::VpnState state) {
  return state == vpn::VpnState::Connecting || state == vpn::VpnState::Connected ||
         state == vpn::VpnState::Reconnecting || state == vpn::VpnState::Blocked;
}

constexpr std::string_view kConnectId = "connect";
constexpr std::string_view kDisconnectId = "disconnect";

}  // namespace

std::string tray_status_text(const vpn::VpnStatus& status) {
  if (status.state == vpn::VpnState::Reconnecting) {
    if (status.waiting_for_network) {
      return "Status: Waiting for network";
    }
    if (status.attempt) {
      return "Status: Reconnecting (attempt " + std::to_string(*status.attempt) + ")";
    }
  }
  return tray_status_text(status.state);
}

std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state) {
  return {
      {std::string(kStatusEntryId), tray_status_text(state), false},
      {"show", "Show Window", true},
      {std::string(kConnectId), "Connect", can_connect(state)},
      {std::string(kDisconnectId), "Disconnect", can_disconnect(state)},
      {"quit", "Quit Corvane", true},
  };
}

void show_tunnel_state(platform::Tray& tray, const vpn::VpnStatus& status) {
  tray.set_entry_text(kStatusEntryId, tray_status_text(status));
  tray.set_entry_enabled(kConnectId, can_connect(status.state));
  tray.set_entry_enabled(kDisconnectId, can_disconnect(status.state));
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
    // Without a page there is no session to connect with: the window is the honest answer.
    if (!host.send_to_page(tray_message(id))) {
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
