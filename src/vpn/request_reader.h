#pragma once
// Reads a connection request strictly: every required member present, none given twice, no
// conversion between JSON kinds, unknown members ignored. The error texts are the ones the user
// interface shows after "invalid args `params` for command `vpn_connect`: ".

#include <string_view>

#include "vpn/json_tree.h"
#include "vpn/outcome.h"
#include "vpn/records.h"

namespace corvane::vpn {

// Accepts the object form and the positional (array) form of each record.
Outcome<ConnectParams> read_connect_params(const JsonNode& node);
Outcome<ServerInfo> read_server_info(const JsonNode& node);
Outcome<RouteRule> read_route_rule(const JsonNode& node);

}  // namespace corvane::vpn
