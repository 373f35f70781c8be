#pragma once
// What the host contract suite needs from the window system that the seam itself does not offer:
// acting as the user or the system would (a close command, a click on the tray icon) and reading
// back where the system put the window. One implementation per system; every function but
// desktop_missing() runs on the host's main thread.

#include <optional>
#include <string>

namespace corvane::platform::contract {

// The title of the window every case runs, by which the driver finds it among the system's own.
inline constexpr const char* kWindowTitle = "Corvane host contract";

struct Origin {
  int x = 0;  // physical pixels, desktop origin
  int y = 0;
  bool operator==(const Origin&) const = default;
};

// Why this machine offers no desktop to run a host on, or nothing when it does.
std::optional<std::string> desktop_missing();

// The main window's top-left corner as the window system has it; empty when it cannot tell.
std::optional<Origin> window_origin();

// Asks the main window to close the way the system's close command does. False when the request
// could not be sent.
bool request_close();

// One click of the primary button on the tray icon: a press, then a release, delivered the way
// the system delivers them to the icon. False when there is no icon to click.
bool click_tray();

// Runs whatever the window system still holds for this thread, as a loop would.
void deliver_queued();

}  // namespace corvane::platform::contract
