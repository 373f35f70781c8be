#pragma once
// Talking to a program of ours over HTTP on the loopback address, such as the tunnel program's
// control interface: one request, one answer, the connection closed after it.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

struct LoopbackAnswer {
  std::string error;  // why no answer came (the system's text, or "timed out"); empty when one did
  int status = 0;     // the HTTP status code
  std::string body;   // at most 64 KiB of it
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// GET `target` (path and query) from 127.0.0.1:`port`, waiting `timeout` at most for all of it.
LoopbackAnswer loopback_get(std::uint16_t port, const std::string& target,
                            const HttpHeaders& headers, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that nothing listened on when asked; 0 when the system gave none.
std::uint16_t free_loopback_port();

}  // namespace corvane::platform
