#include "commands/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace corvane::commands {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingJobsDoNotHoldTheWorkers) {
  Runtime runtime(1, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<int> result;
  runtime.spawn_blocking<int>(
      [released] {
        released.wait();
        return 42;
      },
      [&](vpn::Outcome<int> value) { result.set_value(value.value()); });
  // The only worker is free while the blocking job waits.
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  EXPECT_EQ(result.get_future().get(), 42);
}

TEST(Runtime, AJobThatThrowsEndsWithADescription) {
  Runtime runtime;
  std::promise<std::string> failure;
  runtime.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                              [&](vpn::Outcome<int> value) { failure.set_value(value.error()); });
  EXPECT_EQ(failure.get_future().get(), "job failed with an exception: boom");
}

TEST(Runtime, ShutdownCancelsQueuedJobsAndAnswersEachOnce) {
  std::atomic<int> finished{0};
  std::atomic<int> cancelled{0};
  {
    Runtime runtime(1, 1);
    for (int i = 0; i < 3; ++i) {
      runtime.spawn_blocking<int>(
          [] {
            std::this_thread::sleep_for(200ms);
            return 1;
          },
          [&](vpn::Outcome<int> value) { ++(value.ok() ? finished : cancelled); });
    }
    std::this_thread::sleep_for(50ms);  // the first job is running, two wait behind it
  }
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(cancelled.load(), 2);
}

TEST(Runtime, OverlappingBlockingJobsRunSideBySide) {
  Runtime runtime(2, 8);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn_blocking<int>(
        [&] {
          const int now = ++inside;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(200ms);
          --inside;
          return 0;
        },
        [&](vpn::Outcome<int>) { ++done; });
  }
  while (done.load() < 4) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(most.load(), 4);
}

}  // namespace
}  // namespace corvane::commands
