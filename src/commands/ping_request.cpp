/*
 * Validates vpn_ping's arguments into a PingRequest and builds the JSON answer from the probe's
 * results. Each reader returns an error text or nullopt and writes its output on success.
 * read_ping_request stops at the first error and prefixes it with the argument name and, for a
 * target, its index. Error texts say what was found, via describe_value, and what was expected.
 */
#include "commands/ping_request.h"

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "common/value_description.h"

namespace corvane::commands {
namespace {

using Kind = common::JsonNode::Kind;

// Longer than any DNS name or address literal; such a text is not a host.
constexpr std::size_t kMaxHostLength = 255;

// Example: key "timeout_ms" with text "missing" gives "invalid args `timeout_ms` for command
// `vpn_ping`: missing".
std::string argument_error(std::string_view key, const std::string& text) {
  return "invalid args `" + std::string(key) + "` for command `vpn_ping`: " + text;
}

// A type error is for a JSON kind that can never be right; invalid_value is for the right kind
// with a value out of range.
std::string invalid_type(const common::JsonNode& found, std::string_view expected) {
  return "invalid type: " + common::describe_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const common::JsonNode& found, std::string_view expected) {
  return "invalid value: " + common::describe_value(found) + ", expected " + std::string(expected);
}

std::optional<std::string> read_host(const common::JsonNode& node, std::string& out) {
  if (node.kind != Kind::String) {
    return invalid_type(node, "a string");
  }
  // A NUL would cut the name short where the resolver reads it.
  if (node.text.empty() || node.text.size() > kMaxHostLength ||
      node.text.find('\0') != std::string::npos) {
    return invalid_value(node, "a host name or address");
  }
  // An empty text, one over 255 bytes and one holding a NUL all get the same value error above.
  out = node.text;
  return std::nullopt;
}

std::optional<std::string> read_port(const common::JsonNode& node, std::uint16_t& out) {
  // Only unsigned numbers from 1 to 65535 pass; 0, 70000 and -1 are value errors, while a string
  // such as "80" is a type error.
  if (node.kind == Kind::Unsigned && node.unsigned_ >= 1 && node.unsigned_ <= 65535) {
    out = static_cast<std::uint16_t>(node.unsigned_);
    return std::nullopt;
  }
  if (node.kind == Kind::Unsigned || node.kind == Kind::Negative) {
    return invalid_value(node, "a port from 1 to 65535");
  }
  return invalid_type(node, "a port from 1 to 65535");
}

std::optional<std::string> read_target(const common::JsonNode& node, platform::ProbeTarget& out) {
  if (node.kind != Kind::Object) {
    return invalid_type(node, "a map with `host` and `port`");
  }
  const common::JsonNode* host = find_argument(node, "host");
  const common::JsonNode* port = find_argument(node, "port");
  // Presence is checked for host before port, so an object missing both reports `host`.
  if (host == nullptr) {
    return std::string("missing field `host`");
  }
  if (port == nullptr) {
    return std::string("missing field `port`");
  }
  if (auto error = read_host(*host, out.host)) {
    return error;
  }
  // read_ping_request drops the target on any error, so a host written before a failing port check
  // is never used.
  return read_port(*port, out.port);
}

std::optional<std::string> read_timeout(const common::JsonNode& node,
                                        std::chrono::milliseconds& out) {
  // kMaxPingTimeout is 10000 ms, so timeout_ms 10000 passes while 0 and 10001 are value errors.
  const auto most = static_cast<std::uint64_t>(kMaxPingTimeout.count());
  if (node.kind == Kind::Unsigned && node.unsigned_ >= 1 && node.unsigned_ <= most) {
    out = std::chrono::milliseconds(node.unsigned_);
    return std::nullopt;
  }
  const std::string expected = "milliseconds from 1 to " + std::to_string(most);
  if (node.kind == Kind::Unsigned || node.kind == Kind::Negative) {
    return invalid_value(node, expected);
  }
  return invalid_type(node, expected);
}

}  // namespace

common::Outcome<PingRequest> read_ping_request(const common::JsonNode& arguments) {
  PingRequest request;
  const common::JsonNode* targets = find_argument(arguments, "targets");
  if (targets == nullptr) {
    return common::Failure{
        argument_error("targets", "command vpn_ping missing required key targets")};
  }
  if (targets->kind != Kind::Array) {
    return common::Failure{argument_error("targets", invalid_type(*targets, "a sequence"))};
  }
  // The length is checked before any target is read: 65 targets fail at once even if each is
  // valid.
  if (targets->items.size() > kMaxPingTargets) {
    return common::Failure{argument_error(
        "targets", "invalid length " + std::to_string(targets->items.size()) +
                       ", expected at most " + std::to_string(kMaxPingTargets) + " targets")};
  }
  for (std::size_t i = 0; i < targets->items.size(); ++i) {
    platform::ProbeTarget target;
    // The index is zero-based: a bad second target is reported as "target 1: …".
    if (auto error = read_target(targets->items[i], target)) {
      return common::Failure{
          argument_error("targets", "target " + std::to_string(i) + ": " + *error)};
    }
    request.targets.push_back(std::move(target));
  }
  // Absent and null both leave the default.
  const common::JsonNode* timeout = find_argument(arguments, "timeout_ms");
  if (timeout != nullptr && timeout->kind != Kind::Null) {
    if (auto error = read_timeout(*timeout, request.timeout)) {
      return common::Failure{argument_error("timeout_ms", *error)};
    }
  }
  return request;
}

std::string ping_answer_json(const std::vector<platform::ProbeTarget>& targets,
                             const std::vector<platform::ProbeResult>& results) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // When results is shorter than targets, the extra targets get null address and ms instead of a
    // read past the end; extra results are ignored.
    const platform::ProbeResult* result = i < results.size() ? &results[i] : nullptr;
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["host"] = targets[i].host;
    item["port"] = targets[i].port;
    // An absent address or time becomes JSON null, so every item has all four keys in the order
    // host, port, address, ms.
    item["address"] = result != nullptr && result->address
                          ? nlohmann::ordered_json(*result->address)
                          : nlohmann::ordered_json(nullptr);
    item["ms"] = result != nullptr && result->ms ? nlohmann::ordered_json(*result->ms)
                                                 : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(item));
  }
  // The replace handler keeps any invalid UTF-8 in the texts from making dump throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane::commands
