#pragma once
// The three commands. Each runs as a task on a runtime worker and ends by calling `reply` once.

#include "commands/dispatcher.h"
#include "common/json_tree.h"

namespace corvane::commands {

// `kill_switch` may be null (a program without a firewall): a connect that asks for the block
// then fails instead of running unprotected.
void vpn_connect(const common::JsonNode& arguments, vpn::SingBoxManager& manager,
                 vpn::KillSwitch* kill_switch, Runtime& runtime, Dispatcher::Reply reply);
void vpn_disconnect(vpn::SingBoxManager& manager, vpn::KillSwitch* kill_switch, Runtime& runtime,
                    Dispatcher::Reply reply);
// The status record, with "kill_switch_engaged": true added while the kill switch's block holds.
void vpn_status(vpn::SingBoxManager& manager, const vpn::KillSwitch* kill_switch,
                const Dispatcher::Reply& reply);

}  // namespace corvane::commands
