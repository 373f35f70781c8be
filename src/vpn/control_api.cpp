#include "vpn/control_api.h"

#include <random>

#include "platform/loopback_http.h"

namespace corvane::vpn {

ControlApi open_control_api() {
  // The system's randomness: the secret keeps other local programs out of the control interface.
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  ControlApi api;
  api.port = platform::free_loopback_port();
  for (int i = 0; i < 16; ++i) {
    const unsigned value = random();
    for (int nibble = 0; nibble < 4; ++nibble) {
      api.secret += kHex[(value >> (4 * nibble)) & 0xF];
    }
  }
  return api;
}

}  // namespace corvane::vpn
