#include "platform/linux/guard/guard_gateways.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

namespace corvane::guard {

namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

bool hex_value(std::string_view text, std::uint32_t& out) {
  const auto* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, out, 16);
  return error == std::errc() && last == end && !text.empty();
}

}  // namespace

std::vector<Address> default_gateways(std::string_view route_listing) {
  std::vector<Address> gateways;
  bool header = true;
  while (!route_listing.empty()) {
    const std::size_t end = std::min(route_listing.find('\n'), route_listing.size());
    const std::string_view line = route_listing.substr(0, end);
    route_listing.remove_prefix(std::min(end + 1, route_listing.size()));
    if (std::exchange(header, false)) {
      continue;  // the column names
    }
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const std::vector<std::string_view> columns = fields(line);
    std::uint32_t destination = 0;
    std::uint32_t gateway = 0;
    std::uint32_t flags = 0;
    std::uint32_t mask = 0;
    if (columns.size() < 8 || !hex_value(columns[1], destination) ||
        !hex_value(columns[2], gateway) || !hex_value(columns[3], flags) ||
        !hex_value(columns[7], mask)) {
      continue;
    }
    const bool is_default = destination == 0 && mask == 0;
    if (!is_default || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) {
      continue;
    }
    // The kernel prints the address as the number whose bytes in memory are in network order.
    in_addr raw{};
    raw.s_addr = gateway;
    std::array<char, INET_ADDRSTRLEN> printed{};
    Address address;
    if (inet_ntop(AF_INET, &raw, printed.data(), printed.size()) == nullptr ||
        !parse_address(printed.data(), address).empty()) {
      continue;
    }
    const bool known = std::any_of(gateways.begin(), gateways.end(),
                                   [&](const Address& seen) { return seen.text == address.text; });
    if (!known) {
      gateways.push_back(std::move(address));
    }
  }
  return gateways;
}

}  // namespace corvane::guard
