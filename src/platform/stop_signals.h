#pragma once
// A long-running program's stop request from the system (SIGTERM, SIGINT on Linux).

#include <functional>

namespace corvane::platform {

// Call before any thread starts: from then on a stop signal calls `stop` once, on a thread of
// its own, instead of ending the process.
void on_stop_signal(std::function<void()> stop);

}  // namespace corvane::platform
