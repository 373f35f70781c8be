#pragma once
// The one way into the stop that on_stop_signal registered, for the service manager's controls.

namespace corvane::platform::windows {

// Calls the registered stop once, on a thread of its own; later calls do nothing.
void request_stop();

}  // namespace corvane::platform::windows
