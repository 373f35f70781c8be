/*
 * Implements the ping and traffic commands. Ping validates its targets, runs the TCP probe on the
 * blocking pool and builds the JSON answer back on a worker. Traffic reads the tunnel interface's
 * byte counters at once and answers in the calling task.
 */
#include "commands/figure_commands.h"

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/ping_request.h"
#include "platform/interface_counters.h"

namespace corvane::commands {

void vpn_ping(const common::JsonNode& arguments, Runtime& runtime, Dispatcher::Reply reply) {
  auto request = read_ping_request(arguments);
  if (!request.ok()) {
    // A bad request is answered before anything is queued on the blocking pool.
    return reply(false, json_string(request.error()));
  }
  runtime.spawn_blocking<std::string>(
      [request = std::move(request).value()] {
        return ping_answer_json(request.targets,
                                platform::probe_tcp_connect(request.targets, request.timeout));
      },
      [reply = std::move(reply)](common::Outcome<std::string> joined) {
        // A job that threw or was cancelled arrives as a failed outcome, and its text is passed on
        // prefixed with "task join error: ".
        if (!joined.ok()) {
          return reply(false, json_string("task join error: " + joined.error()));
        }
        reply(true, std::move(joined).value());
      });
}

std::string traffic_json(const char* interface_name) {
  const auto counters = platform::read_interface_counters(interface_name);
  if (!counters) {
    return "null";
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["interface"] = interface_name;
  out["rx_bytes"] = counters->rx_bytes;
  out["tx_bytes"] = counters->tx_bytes;
  return out.dump();
}

void vpn_traffic(const Dispatcher::Reply& reply) {
  reply(true, traffic_json(kTunnelInterface));
}

}  // namespace corvane::commands
