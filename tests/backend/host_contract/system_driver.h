#pragma once
// What the host contract suite needs from the window system that the seam itself does not offer:
// acting as the user or the system would (a close command, a click on the tray icon) and reading
// back where the system put the window. One implementation per system; every function but
// desktop_missing() runs on the host's main thread.

#include <optional>
#include <string>
#include <vector>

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

// How much of the web engine this process keeps alive: the engine's processes started for our
// page (WebKitGTK's web and network processes), or under the fake WebView2 runtime the
// environments held and the controllers not yet closed. Zero once the page is given back.
int engine_parts();

// The tray requests the page received, in order ("connect", "disconnect"). The contract's page
// passes each one on to the bridge as {"tray":ACTION}, where a page runs (`bridge_messages` is what
// the bridge got); the fake WebView2 runtime keeps them itself.
std::vector<std::string> tray_requests_received(const std::vector<std::string>& bridge_messages);

// Prepares the system's web engine for a case that needs a page (the fake runtime registered as
// the installed one under Wine); undone by the returned object's destruction.
class EngineForPages {
 public:
  EngineForPages();
  ~EngineForPages();
  EngineForPages(const EngineForPages&) = delete;
  EngineForPages& operator=(const EngineForPages&) = delete;
};

}  // namespace corvane::platform::contract
