#pragma once
// Calls a function at a fixed period on a thread of its own until it is destroyed. The tray uses
// it to notice a tunnel program that ended by itself: the manager learns that only when asked.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::lib {

class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  // Waits for a running tick to finish; no tick starts afterwards.
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  void loop();

  const std::chrono::milliseconds period_;
  const std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace corvane::lib
