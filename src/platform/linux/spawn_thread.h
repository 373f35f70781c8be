#pragma once
// A child asked to die with its parent (PR_SET_PDEATHSIG) is signalled when the *thread* that
// forked it ends, not the process. Forking from one thread that lives as long as the process
// keeps a tunnel from being killed just because a pool thread retired.

#include <functional>

namespace corvane::platform::linux_os {

// Runs `job` on the process-wide spawn thread and waits for it to finish.
void run_on_spawn_thread(const std::function<void()>& job);

}  // namespace corvane::platform::linux_os
