#pragma once
// sing-box's control interface (its Clash API) on the loopback address, opened for one tunnel:
// the traffic check asks it to fetch a page through the tunnel. The secret is made anew for
// each connect and is never logged or shown; only the tunnel document carries it.

#include <cstdint>
#include <string>

namespace corvane::vpn {

struct ControlApi {
  std::uint16_t port = 0;
  std::string secret;
};

// A free loopback port and a fresh random secret; the port is 0 when the system gave none.
ControlApi open_control_api();

}  // namespace corvane::vpn
