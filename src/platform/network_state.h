#pragma once
// What the tunnel asks of the machine's network before it tries again after a loss.

#include <chrono>
#include <string>

namespace corvane::platform {

// True when a default route (IPv4 or IPv6) leaves through an interface other than the loopback
// and `tunnel_interface` (Windows: alias): without one, no tunnel can be made.
bool has_outside_default_route(const std::string& tunnel_interface);

// How long the machine has been suspended since it started, all sleeps together. It grows only
// across a sleep, so a jump means the machine has just woken up.
std::chrono::milliseconds time_suspended();

}  // namespace corvane::platform
