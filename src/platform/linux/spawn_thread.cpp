#include "platform/linux/spawn_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane::platform::linux_os {
namespace {

class SpawnThread {
 public:
  SpawnThread() : thread_([this] { loop(); }) {}
  ~SpawnThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SpawnThread(const SpawnThread&) = delete;
  SpawnThread& operator=(const SpawnThread&) = delete;

  void run(const std::function<void()>& job) {
    bool finished = false;
    std::unique_lock lock(mutex_);
    queue_.push_back([&] {
      job();
      std::lock_guard done_lock(mutex_);
      finished = true;
      done_.notify_all();
    });
    wake_.notify_all();
    done_.wait(lock, [&] { return finished; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

void run_on_spawn_thread(const std::function<void()>& job) {
  static SpawnThread spawner;
  spawner.run(job);
}

}  // namespace corvane::platform::linux_os
