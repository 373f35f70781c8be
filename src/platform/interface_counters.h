#pragma once
// The byte counters of a network interface, as the operating system keeps them.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::platform {

struct InterfaceCounters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

// Empty when no interface of that name (Windows: alias) exists or its counters cannot be read.
std::optional<InterfaceCounters> read_interface_counters(const std::string& name);

}  // namespace corvane::platform
