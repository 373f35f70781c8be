#pragma once
// A pool of threads that run queued jobs in order of arrival. It grows on demand up to a limit:
// a job posted while every idle thread is already spoken for by earlier jobs gets a new thread,
// so overlapping long jobs do not wait behind each other.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::commands {

struct PoolJob {
  std::function<void()> run;
  // Called instead of `run` when the pool shuts down before the job started. May be empty.
  std::function<void()> cancel;
};

class ThreadPool {
 public:
  enum class OnShutdown { RunQueued, CancelQueued };

  ThreadPool(std::size_t max_threads, OnShutdown on_shutdown);
  ~ThreadPool() { shutdown(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Waits for running jobs; then runs or cancels the queued ones, as chosen. Idempotent.
  void shutdown();

  // After shutdown has begun, the job is run (RunQueued) or cancelled at once on this thread.
  void post(PoolJob job);

 private:
  void loop();

  const std::size_t max_threads_;
  const OnShutdown on_shutdown_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PoolJob> queue_;
  std::vector<std::thread> threads_;
  // Threads free to take a queued job: waiting, or woken but not yet holding a job.
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace corvane::commands
