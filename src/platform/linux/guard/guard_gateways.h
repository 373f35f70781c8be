#pragma once
// The machine's IPv4 default gateways, read from the kernel's own route listing: the only
// addresses besides broadcast that the block lets DHCP renew a lease with.

#include <string_view>
#include <vector>

#include "platform/linux/guard/guard_request.h"

namespace corvane::guard {

inline constexpr const char* kRouteListing = "/proc/net/route";

// The gateways of the default routes in a listing in the form of /proc/net/route, each once.
std::vector<Address> default_gateways(std::string_view route_listing);

}  // namespace corvane::guard
