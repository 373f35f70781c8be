#pragma once
// What the host hands the page: the tunnel's transitions and the tray's requests, as JSON.

#include <string>
#include <string_view>

#include "vpn/records.h"

namespace corvane::app {

// {"tunnel":{…the status record…}}
std::string tunnel_message(const vpn::VpnStatus& status);
// {"tray":"connect"} or {"tray":"disconnect"}
std::string tray_message(std::string_view action);

}  // namespace corvane::app
