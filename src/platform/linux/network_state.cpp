#include "platform/network_state.h"

#include <time.h>

#include <fstream>
#include <sstream>

namespace corvane::platform {
namespace {

constexpr unsigned kRouteUp = 0x1;  // RTF_UP

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hexadecimal.
bool ipv4_default_outside(const std::string& tunnel_interface) {
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refs, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) {
      continue;
    }
    const bool up = (std::stoul(flags, nullptr, 16) & kRouteUp) != 0;
    if (up && destination == "00000000" && mask == "00000000" && name != "lo" &&
        name != tunnel_interface) {
      return true;
    }
  }
  return false;
}

// /proc/net/ipv6_route: "dest plen src splen next-hop metric refcnt use flags name".
bool ipv6_default_outside(const std::string& tunnel_interface) {
  std::ifstream table("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, source_length, hop, metric, refs, use, flags, name;
    if (!(fields >> destination >> length >> source >> source_length >> hop >> metric >> refs >>
          use >> flags >> name)) {
      continue;
    }
    const bool up = (std::stoul(flags, nullptr, 16) & kRouteUp) != 0;
    if (up && length == "00" && destination == std::string(32, '0') && name != "lo" &&
        name != tunnel_interface) {
      return true;
    }
  }
  return false;
}

std::chrono::nanoseconds read_clock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool has_outside_default_route(const std::string& tunnel_interface) {
  return ipv4_default_outside(tunnel_interface) || ipv6_default_outside(tunnel_interface);
}

// CLOCK_BOOTTIME counts the time asleep, CLOCK_MONOTONIC does not.
std::chrono::milliseconds time_suspended() {
  const auto asleep = read_clock(CLOCK_BOOTTIME) - read_clock(CLOCK_MONOTONIC);
  return std::chrono::duration_cast<std::chrono::milliseconds>(asleep);
}

}  // namespace corvane::platform
