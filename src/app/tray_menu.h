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
// while no tunnel runs, one failed or a block holds, "Disconnect" while a tunnel starts, runs or
// comes back, or a block holds.
std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state,
                                                   const DesktopTexts& texts = english_texts());

// The status line's text for a tunnel state, e.g. "Status: Connected".
std::string tray_status_text(vpn::VpnState state);
inline constexpr std::string_view kBlockedStatusText = "Status: Blocked (kill switch)";
// The same for the whole record, in the page's language: "Status: Reconnecting (attempt 2)",
// "Status: Waiting for network", "Status: Blocked (kill switch)".
std::string tray_status_text(const vpn::VpnStatus& status,
                             const DesktopTexts& texts = english_texts());

// Brings the tray's texts and its enabled entries in line with the tunnel.
void show_tunnel_state(platform::Tray& tray, const vpn::VpnStatus& status,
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
