#pragma once
// The three commands. Each runs as a task on a runtime worker and ends by calling `reply` once.

#include "commands/dispatcher.h"
#include "common/json_tree.h"

namespace corvane::commands {

void vpn_connect(const common::JsonNode& arguments, vpn::SingBoxManager& manager, Runtime& runtime,
                 Dispatcher::Reply reply);
void vpn_disconnect(vpn::SingBoxManager& manager, Runtime& runtime, Dispatcher::Reply reply);
void vpn_status(vpn::SingBoxManager& manager, const Dispatcher::Reply& reply);

}  // namespace corvane::commands
