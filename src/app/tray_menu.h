#pragma once
// The tray icon's menu and its two handlers. The status line and the connect and disconnect
// entries follow the tunnel's state; connecting and disconnecting are the page's work, since the
// page holds the session and the transport fallbacks.

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "vpn/records.h"

namespace corvane::app {

class DesktopTexts;
// The texts before the page has sent its own: English.
const DesktopTexts& english_texts();

inline constexpr std::string_view kTrayTooltip = "Corvane";
inline constexpr std::string_view kStatusEntryId = "status";

// The five entries in display order, the status line showing `state`; "Connect" is enabled
// only while no tunnel runs or one failed, "Disconnect" while one starts or runs, or while the
// kill switch blocks traffic after a failure (Disconnect lifts the block).
std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state,
                                                   bool kill_switch_engaged = false,
                                                   const DesktopTexts& texts = english_texts());

// The status line's text for a tunnel state, e.g. "Status: Connected".
std::string tray_status_text(vpn::VpnState state);
inline constexpr std::string_view kBlockedStatusText = "Status: Blocked (kill switch)";
// The same in the page's language, told "Blocked" when a connect failed and the kill switch
// holds the block.
std::string tray_status_text(vpn::VpnState state, bool kill_switch_engaged,
                             const DesktopTexts& texts = english_texts());

// What the tray shows when the tunnel's stored state goes from `previous` to `state`: `state`
// itself, except for a tunnel lost while it ran (Connected straight to Disconnected, as a stop
// always passes through Disconnecting) whose block the kill switch still holds, which is shown as
// a failure and so reads "Status: Blocked (kill switch)".
vpn::VpnState tray_state_for(vpn::VpnState previous, vpn::VpnState state, bool kill_switch_engaged);

// Brings the tray's texts and its enabled entries in line with `state`. A failed connect
// with the kill switch holding its block reads "Status: Blocked (kill switch)".
void show_tunnel_state(platform::Tray& tray, vpn::VpnState state, bool kill_switch_engaged = false,
                       const DesktopTexts& texts = english_texts());

// "show" shows and focuses the main window, "quit" ends the loop with 0, "connect" and
// "disconnect" go to the page (the window is shown instead when no page can take them),
// anything else nothing.
void handle_tray_menu(platform::Host& host, std::string_view id);

// Shows and focuses the main window, when there is one.
void show_main_window(platform::Host& host);

// Every click toggles the main window; hover and double-click events are ignored.
void handle_tray_event(platform::Host& host, platform::TrayEvent event);

}  // namespace corvane::app
