#pragma once
// The JSON both ends of the service's socket exchange, written and read in one place:
//   client -> service  {"id": N, "command": "NAME", "args": {...}}      (N a positive integer)
//   service -> client  {"id": N, "ok": true|false, "value": VALUE}     (errors: a JSON string)
//                      {"event": "tunnel", "status": STATUS}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "vpn/records.h"

namespace corvane::service {

struct Request {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json = "{}";  // compact JSON object; "{}" when the call has none
};

// A request, or why the text is none (then the sender is not speaking the protocol).
common::Outcome<Request> read_request(std::string_view text);
std::string request_json(const Request& request);

// `value_json` is compact JSON already.
std::string answer_json(std::uint64_t id, bool ok, std::string_view value_json);
// A refusal sent before closing a connection the service will not serve (id 0).
std::string refusal_json(std::string_view text);
std::string event_json(const vpn::VpnStatus& status);

// One frame as a client reads it.
struct Incoming {
  enum class Kind { Answer, Event } kind = Kind::Answer;
  std::uint64_t id = 0;    // Answer
  bool ok = false;         // Answer
  std::string value_json;  // Answer: compact JSON
  vpn::VpnStatus status;   // Event
};
common::Outcome<Incoming> read_incoming(std::string_view text);

}  // namespace corvane::service
