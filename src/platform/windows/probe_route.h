#pragma once
// Which adapter a connect probe should leave by while the tunnel's TUN adapter captures the
// routes: the one carrying the default route, never the tunnel's own. Bound to it, the probe
// reaches the server over the real network instead of being answered locally by the tunnel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::windows_route {

// One row of the IP forward table, with what the choice needs from its adapter.
struct RouteRow {
  std::wstring alias;  // the adapter's alias ("Ethernet", "Wi-Fi", "Corvane")
  std::uint32_t index = 0;
  unsigned prefix_length = 0;  // 0 for a default route
  std::uint64_t metric = 0;    // the route's metric
  bool connected = false;
};

// The adapter index of the connected default route with the lowest metric, skipping `tunnel`.
std::optional<std::uint32_t> choose_default(const std::vector<RouteRow>& rows,
                                            std::wstring_view tunnel);

// The same from the live forward table of `family` (AF_INET or AF_INET6).
std::optional<std::uint32_t> default_interface(int family, std::wstring_view tunnel);

}  // namespace corvane::platform::windows_route
