#pragma once
// A tunnel request written back as the command arguments it was read from, for a tunnel that
// runs in another process. What request_reader.h reads from this gives the same request.

#include <string>

#include "vpn/tunnel_control.h"

namespace corvane::vpn {

// {"params":{...object form...},"kill_switch":true|false}
std::string connect_arguments_json(const TunnelRequest& request);

}  // namespace corvane::vpn
