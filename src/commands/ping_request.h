#pragma once
// The argument object of `vpn_ping` and the answer it gives.

#include <chrono>
#include <string>
#include <vector>

#include "common/json_tree.h"
#include "common/outcome.h"
#include "platform/tcp_probe.h"

namespace corvane::commands {

inline constexpr std::size_t kMaxPingTargets = 64;
inline constexpr std::chrono::milliseconds kDefaultPingTimeout{2000};
inline constexpr std::chrono::milliseconds kMaxPingTimeout{10000};

struct PingRequest {
  std::vector<platform::ProbeTarget> targets;
  std::chrono::milliseconds timeout = kDefaultPingTimeout;
};

// Reads {"targets":[{"host":…,"port":…},…],"timeout_ms":N}. The error is the whole text the
// caller receives ("invalid args `targets` for command `vpn_ping`: …").
common::Outcome<PingRequest> read_ping_request(const common::JsonNode& arguments);

// [{"host":…,"port":…,"address":…,"ms":N|null},…] in the order of the targets.
std::string ping_answer_json(const std::vector<platform::ProbeTarget>& targets,
                             const std::vector<platform::ProbeResult>& results);

}  // namespace corvane::commands
