#include "app/tray_menu.h"

#include "app/desktop_texts.h"
#include "app/identity.h"
#include "app/tunnel_messages.h"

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
    case vpn::VpnState::Reconnecting:
      return "tray.status_reconnecting";
    case vpn::VpnState::Blocked:
      return "tray.status_blocked";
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

std::string tray_status_text(const vpn::VpnStatus& status, const DesktopTexts& texts) {
  if (status.service_missing) {
    return texts.text("tray.status_service_missing");
  }
  if (status.service_refused) {
    return texts.text("tray.status_service_refused");
  }
  if (status.state == vpn::VpnState::Reconnecting) {
    if (status.waiting_for_network) {
      return texts.text("tray.status_waiting_network");
    }
    if (status.attempt) {
      std::string text = texts.text("tray.status_reconnecting_attempt");
      const auto at = text.find("{n}");
      if (at != std::string::npos) {
        text.replace(at, 3, std::to_string(*status.attempt));
      }
      return text;
    }
  }
  if (status.state == vpn::VpnState::Blocked && status.cause == vpn::BlockCause::Always) {
    return texts.text("tray.status_blocked_always");
  }
  return texts.text(status_key(status.state));
}

std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state, const DesktopTexts& texts) {
  return {
      {std::string(kStatusEntryId), texts.text(status_key(state)), false},
      {"show", texts.text("tray.show"), true},
      {std::string(kConnectId), texts.text("btn.connect"), can_connect(state)},
      {std::string(kDisconnectId), texts.text("btn.disconnect"), can_disconnect(state)},
      {"quit", texts.text("tray.quit"), true},
  };
}

void show_tunnel_state(platform::Tray& tray, const vpn::VpnStatus& status,
                       const DesktopTexts& texts) {
  for (const platform::MenuEntry& entry : tray_menu_entries(status.state, texts)) {
    tray.set_entry_text(entry.id, entry.text);
  }
  tray.set_entry_text(kStatusEntryId, tray_status_text(status, texts));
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
    if (!host.send_to_page(tray_message(id), platform::PageWake::bring_back)) {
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
