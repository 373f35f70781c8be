#include "commands/runtime.h"

namespace corvane::commands {

Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    : workers_(workers, ThreadPool::OnShutdown::RunQueued),
      blocking_(max_blocking, ThreadPool::OnShutdown::CancelQueued) {}

// The blocking pool goes first so its continuations still find the workers; both pools stay
// alive (stopped) until the end, so late posts are cancelled or run in place, never lost.
Runtime::~Runtime() {
  blocking_.shutdown();
  workers_.shutdown();
}

void Runtime::spawn(std::function<void()> task, std::function<void()> cancelled) {
  workers_.post({std::move(task), std::move(cancelled)});
}

void Runtime::post_blocking(std::function<void()> run, std::function<void()> cancel) {
  blocking_.post({std::move(run), std::move(cancel)});
}

}  // namespace corvane::commands
