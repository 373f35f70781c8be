#pragma once
// The stand-in's control interface: the part of sing-box's Clash API the client uses, the URL
// test of one outbound (GET /proxies/{tag}/delay?url=…&timeout=…), behind the secret. It fetches
// nothing: an outbound "carries" unless the stand-in plays a black hole, when the test runs
// into its timeout as it would through a tunnel that carries nothing.

#include <set>
#include <string>

namespace corvane::standin {

struct ControlOptions {
  std::string listen;          // "127.0.0.1:PORT"
  std::string secret;          // empty: no secret asked for
  std::set<std::string> tags;  // outbounds and endpoints the test may name
  bool black_hole = false;
};

// Starts serving on a thread of its own; empty, or the text sing-box would fail with.
std::string start_control_api(const ControlOptions& options);

}  // namespace corvane::standin
