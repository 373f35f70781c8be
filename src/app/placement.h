#pragma once
// Where the window goes: near the bottom-right corner of the monitor that holds it.

#include <optional>

#include "platform/host.h"

namespace corvane::app {

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// The top-left corner for a monitor of this size, in physical pixels from the desktop origin.
// The margins leave room for the taskbar below and a little air to the right.
Position main_window_position(platform::MonitorSize monitor);

// Moves the window there; leaves it where it is when its monitor is unknown. Failures are ignored.
void place_main_window(platform::Window& window);

}  // namespace corvane::app
