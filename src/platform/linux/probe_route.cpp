#include "platform/linux/probe_route.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

namespace corvane::platform::linux_route {
namespace {

// Route flags from <linux/route.h>, spelled out so the parser stays free of kernel headers.
constexpr std::uint32_t kRouteUp = 0x0001;
constexpr std::uint32_t kRouteReject = 0x0200;

std::optional<std::uint64_t> hex(const std::string& text) {
  if (text.empty() || text.size() > 16) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::optional<std::uint64_t> decimal(const std::string& text) {
  if (text.empty() || text.size() > 19) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

struct Candidate {
  std::string interface;
  std::uint64_t metric = 0;
};

// /proc/net/route: a header line, then Iface Destination Gateway Flags RefCnt Use Metric Mask
// MTU Window IRTT, addresses in hex, the metric in decimal.
std::optional<Candidate> v4_default(const std::vector<std::string>& f) {
  if (f.size() < 8 || f[0] == "Iface") {
    return std::nullopt;
  }
  const auto destination = hex(f[1]);
  const auto flags = hex(f[3]);
  const auto metric = decimal(f[6]);
  const auto mask = hex(f[7]);
  if (!destination || !flags || !metric || !mask || *destination != 0 || *mask != 0 ||
      (*flags & kRouteUp) == 0 || (*flags & kRouteReject) != 0) {
    return std::nullopt;
  }
  return Candidate{f[0], *metric};
}

// /proc/net/ipv6_route: destination, prefix length, source, source prefix length, next hop,
// metric, refcount, use, flags, interface; all numbers in hex. The kernel lists an unreachable
// default on "lo" here, which the reject flag rules out.
std::optional<Candidate> v6_default(const std::vector<std::string>& f) {
  if (f.size() < 10) {
    return std::nullopt;
  }
  const auto prefix = hex(f[1]);
  const auto metric = hex(f[5]);
  const auto flags = hex(f[8]);
  if (f[0] != std::string(32, '0') || !prefix || *prefix != 0 || !metric || !flags ||
      (*flags & kRouteUp) == 0 || (*flags & kRouteReject) != 0 || f[9] == "lo") {
    return std::nullopt;
  }
  return Candidate{f[9], *metric};
}

}  // namespace

std::optional<std::string> default_interface_from(std::string_view table, Family family,
                                                  std::string_view tunnel) {
  std::optional<Candidate> best;
  std::istringstream lines{std::string(table)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                          std::istream_iterator<std::string>()};
    const auto found = family == Family::V4 ? v4_default(fields) : v6_default(fields);
    if (!found || found->interface == tunnel) {
      continue;
    }
    if (!best || found->metric < best->metric) {
      best = found;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return best->interface;
}

std::optional<std::string> default_interface(Family family, std::string_view tunnel) {
  std::ifstream file(family == Family::V4 ? "/proc/net/route" : "/proc/net/ipv6_route");
  if (!file) {
    return std::nullopt;
  }
  const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return default_interface_from(table, family, tunnel);
}

}  // namespace corvane::platform::linux_route
