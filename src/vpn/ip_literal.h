#pragma once
// Whether a text is an IPv4 or IPv6 address written as a literal, checked without the socket
// library so that the same rules hold on every system.

#include <string_view>

namespace corvane::vpn {

// Dotted IPv4 ("9.9.9.9": four decimal parts 0-255, no leading zeros) or IPv6 in its text form
// (hex groups, at most one "::", an IPv4 tail allowed). No zone, no brackets, no prefix length.
bool is_ip_literal(std::string_view text);

bool is_ipv6_literal(std::string_view text);

}  // namespace corvane::vpn
