#pragma once
// The tray icon's menu and its two handlers. The status line follows the tunnel's state; every
// other entry is fixed for the whole run.

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "vpn/records.h"

namespace corvane::lib {

inline constexpr std::string_view kTrayTooltip = "Corvane";
inline constexpr std::string_view kStatusEntryId = "status";

// The five entries in display order, the status line showing `state`.
std::vector<platform::MenuEntry> tray_menu_entries(vpn::VpnState state);

// The status line's text for a tunnel state, e.g. "Status: Connected".
std::string tray_status_text(vpn::VpnState state);
inline constexpr std::string_view kBlockedStatusText = "Status: Blocked (kill switch)";
// The same, told "Blocked" when a connect failed and the kill switch holds the block.
std::string tray_status_text(vpn::VpnState state, bool kill_switch_engaged);

// "show" shows and focuses the main window, "quit" ends the loop with 0, anything else nothing.
void handle_tray_menu(platform::Host& host, std::string_view id);

// Every click toggles the main window; hover and double-click events are ignored.
void handle_tray_event(platform::Host& host, platform::TrayEvent event);

}  // namespace corvane::lib
