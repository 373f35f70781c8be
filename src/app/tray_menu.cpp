#include "app/tray_menu.h"

#include "app/desktop_texts.h"
#include "app/identity.h"

namespace corvane::app {

namespace {

void show_and_focus(platform::Window& window) {
  (void)window.show();
  (void)window.focus();
}

}  // namespace

const DesktopTexts& english_texts() {
  static const DesktopTexts english;
  return english;
}

namespace {

std::string_view status_key(vpn::VpnState state) {
  switch (state) {
    case vpn::VpnState::Connected:
      return "tray.status_connected";
    case vpn::VpnState::Connecting:
      return "tray.status_connecting";
    case vpn::VpnState::Disconnecting:
      return "tray.status_disconnecting";
    case vpn::VpnState::Error:
      return "tray.status_error";
    case vpn::VpnState::Disconnected:
      break;
  }
  return "tray.status_disconnected";
}

}  // namespace

std::string tray_status_text(vpn::VpnState state) {
  return english_text(status_key(state));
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

std::string tray_status_text(vpn::VpnState state, bool kill_switch_engaged,
                             const DesktopTexts& texts) {
  // A failed connect with the block in place: the machine is cut off on purpose, not broken.
  if (kill_switch_engaged && state == vpn::VpnState::Error) {
    return texts.text("tray.status_blocked");
  }
  return texts.text(status_key(state));
}

std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state, bool kill_switch_engaged,
                                                   const DesktopTexts& texts) {
  return {
      {std::string(kStatusEntryId), tray_status_text(state, kill_switch_engaged, texts), false},
      {"show", texts.text("tray.show"), true},
      {std::string(kConnectId), texts.text("btn.connect"), can_connect(state)},
      {std::string(kDisconnectId), texts.text("btn.disconnect"),
       can_disconnect(state, kill_switch_engaged)},
      {"quit", texts.text("tray.quit"), true},
  };
}

vpn::VpnState tray_state_for(vpn::VpnState previous, vpn::VpnState state,
                             bool kill_switch_engaged) {
  const bool lost = previous == vpn::VpnState::Connected && state == vpn::VpnState::Disconnected;
  return lost && kill_switch_engaged ? vpn::VpnState::Error : state;
}

void show_tunnel_state(platform::Tray& tray, vpn::VpnState state, bool kill_switch_engaged,
                       const DesktopTexts& texts) {
  for (const platform::MenuEntry& entry : tray_menu_entries(state, kill_switch_engaged, texts)) {
    tray.set_entry_text(entry.id, entry.text);
  }
  tray.set_entry_text(kStatusEntryId, tray_status_text(state, kill_switch_engaged, texts));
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
