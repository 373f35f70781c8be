#pragma once
// The sing-box releases the document is written for. sing-box reshaped its configuration from
// 1.11 on and refuses the older forms a release or two after deprecating them, so one request is
// written in the forms of the release that will read it.

#include <cstdint>
#include <string>

namespace corvane::vpn {

enum class Dialect {
  SingBox1_10,  // 1.10.x
  SingBox1_11,  // 1.11.x
  SingBox1_12,  // 1.12.x and 1.13.x (and, tried without promise, anything newer)
};

// "1.10", "1.11" or "1.12–1.13", for messages and test names.
std::string dialect_name(Dialect dialect);

}  // namespace corvane::vpn
