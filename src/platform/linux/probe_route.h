#pragma once
// Which interface a connect probe should leave by while the tunnel's TUN captures the routes: the
// one carrying the main table's default route, never the tunnel itself. Bound to it, the probe
// reaches the server over the real network instead of being answered locally by the tunnel.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform::linux_route {

enum class Family { V4, V6 };

// Reads a kernel route table as /proc/net/route (V4) or /proc/net/ipv6_route (V6) prints it and
// gives the interface of the usable default route with the lowest metric, skipping `tunnel`.
std::optional<std::string> default_interface_from(std::string_view table, Family family,
                                                  std::string_view tunnel);

// The same, read from this network namespace's live tables.
std::optional<std::string> default_interface(Family family, std::string_view tunnel);

}  // namespace corvane::platform::linux_route
