#include "commands/thread_pool.h"

namespace corvane::commands {

ThreadPool::ThreadPool(std::size_t max_threads, OnShutdown on_shutdown)
    : max_threads_(max_threads == 0 ? 1 : max_threads), on_shutdown_(on_shutdown) {}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads = std::move(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) {
    thread.join();
  }
  // Threads leave once stopping is set and the queue is empty (RunQueued) or at once
  // (CancelQueued); whatever is left was never started.
  std::deque<PoolJob> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (auto& job : left) {
    if (on_shutdown_ == OnShutdown::RunQueued) {
      job.run();
    } else if (job.cancel) {
      job.cancel();
    }
  }
}

void ThreadPool::post(PoolJob job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      // Every queued job needs a thread of its own that is free to take it. An idle thread that
      // was woken but has not run yet still counts as idle, so comparing the queue with the
      // idle count (not just "is anyone idle") keeps two quick posts from sharing one thread.
      if (queue_.size() > idle_ && threads_.size() < max_threads_) {
        ++idle_;  // the new thread is idle from birth until it takes a job
        threads_.emplace_back([this] { loop(); });
      } else {
        wake_.notify_one();
      }
      return;
    }
  }
  if (on_shutdown_ == OnShutdown::RunQueued) {
    job.run();
  } else if (job.cancel) {
    job.cancel();
  }
}

void ThreadPool::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    const bool drain = on_shutdown_ == OnShutdown::RunQueued;
    if (queue_.empty() || (stopping_ && !drain)) {
      return;
    }
    PoolJob job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.run();
    lock.lock();
    ++idle_;
  }
}

}  // namespace corvane::commands
