#pragma once
// The two measuring commands: `vpn_ping` (TCP connect time to a list of endpoints) and
// `vpn_traffic` (the tunnel interface's byte counters). Each runs as a task on a runtime
// worker and ends by calling `reply` once.

#include "commands/dispatcher.h"
#include "common/json_tree.h"

namespace corvane::commands {

// The TUN interface the sing-box document creates.
inline constexpr const char* kTunnelInterface = "Corvane";

// Resolving names and waiting for connects take up to seconds, so the probe runs on the pool
// for blocking work and no worker waits for it.
void vpn_ping(const common::JsonNode& arguments, Runtime& runtime, Dispatcher::Reply reply);
void vpn_traffic(const Dispatcher::Reply& reply);

// {"interface":"Corvane","rx_bytes":N,"tx_bytes":N}, or null without that interface.
std::string traffic_json(const char* interface_name);

}  // namespace corvane::commands
