#pragma once
// What `corvane-guard` is asked to do, read strictly from its argument list. Nothing of the
// caller's text reaches the firewall: addresses are re-printed from their parsed bytes, the port
// is a number and the interface one of a fixed list.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::guard {

inline constexpr std::string_view kTunnelInterface = "Corvane";
// More addresses than a host name ever resolves to here; a longer list is a caller's mistake.
inline constexpr std::size_t kMaxServers = 16;

struct Address {
  bool v6 = false;
  std::string text;  // the canonical form printed from the parsed bytes
};

// A group of addresses that share one port ("--server A --server B --port N").
struct Endpoint {
  Address address;
  std::uint16_t port = 0;
};

struct ApplyRequest {
  std::vector<Endpoint> servers;
  std::string interface_name;
};
struct LiftRequest {};
struct StatusRequest {};

using Request = std::variant<ApplyRequest, LiftRequest, StatusRequest>;

struct ParseResult {
  std::string error;  // empty when `request` holds the request
  Request request;
};

ParseResult parse_request(const std::vector<std::string_view>& args);

// An IP literal (no zone, no prefix, no host name); unspecified, broadcast, multicast and
// reserved addresses are refused. Empty, or what is wrong with the text ("needs an IP address
// literal", "cannot be a multicast address (224.0.0.0/4)", ...).
std::string parse_address(std::string_view text, Address& out);
// Decimal 1–65535, digits only, no sign and no leading zero.
bool parse_port(std::string_view text, std::uint16_t& out);

}  // namespace corvane::guard
