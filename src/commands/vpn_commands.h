#pragma once
// The tunnel commands: each reads its arguments and hands the rest to the tunnel, which
// ends the call by calling `reply` once.

#include "commands/dispatcher.h"
#include "common/json_tree.h"

namespace corvane::commands {

void vpn_connect(const common::JsonNode& arguments, vpn::TunnelControl& tunnel,
                 Dispatcher::Reply reply);
void vpn_disconnect(vpn::TunnelControl& tunnel, Dispatcher::Reply reply);
// "Always require VPN": {"on": true|false}, answered "ok" once stored and in force.
void vpn_always_require(const common::JsonNode& arguments, vpn::TunnelControl& tunnel,
                        Dispatcher::Reply reply);
// The tunnel's status record as it stands.
void vpn_status(const vpn::TunnelControl& tunnel, const Dispatcher::Reply& reply);

}  // namespace corvane::commands
