#pragma once
// Reads a connection request strictly: every required member present, none given twice, no
// conversion between JSON kinds, unknown members ignored. The error texts are the ones the user
// interface shows after "invalid args `params` for command `vpn_connect`: ".

#include <string_view>

#include "common/json_tree.h"
#include "common/outcome.h"
#include "vpn/records.h"

namespace corvane::vpn {

// Accepts the object form and the positional (array) form of each record.
common::Outcome<ConnectParams> read_connect_params(const common::JsonNode& node);
common::Outcome<ServerInfo> read_server_info(const common::JsonNode& node);
common::Outcome<RouteRule> read_route_rule(const common::JsonNode& node);

}  // namespace corvane::vpn
