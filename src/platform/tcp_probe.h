#pragma once
// Measures how long a TCP connection takes to open to each of a list of endpoints, all at once:
// one non-blocking socket per endpoint and a single wait for all of them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct ProbeTarget {
  std::string host;  // a name, or an IPv4 or IPv6 literal
  std::uint16_t port = 0;
};

struct ProbeResult {
  // The numeric address the host resolved to (the one connected to); empty when it did not.
  std::optional<std::string> address;
  // Whole milliseconds from starting the connect to its completion; empty when it failed or
  // did not complete within the timeout.
  std::optional<std::int64_t> ms;
};

// One result per target, in the same order. Each distinct host is resolved once; resolving is
// not part of the figure and not bounded by `timeout`, which limits the connects.
std::vector<ProbeResult> probe_tcp_connect(const std::vector<ProbeTarget>& targets,
                                           std::chrono::milliseconds timeout);

}  // namespace corvane::platform
