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
      [&](const common::Outcome<int>& value) { result.set_value(value.value()); });
  // The only worker is free while the blocking job waits.
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  EXPECT_EQ(result.get_future().get(), 42);
}

// A disconnect sent right after a connect must not wait out the connect's start delay, also when
// the pool already has a thread left idle by an earlier call.
TEST(Runtime, ABlockingJobStartsAtOnceWhileAnotherSleepsOnAWarmPool) {
  Runtime runtime(1, 4);
  std::promise<void> warmed;
  runtime.spawn_blocking<int>([] { return 0; },
                              [&](const common::Outcome<int>&) { warmed.set_value(); });
  warmed.get_future().wait();
  std::this_thread::sleep_for(100ms);  // lets that thread go back to waiting for work

  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> second_started;
  std::promise<void> both_done;
  std::atomic<int> done{0};
  auto finished = [&](const common::Outcome<int>&) {
    if (++done == 2) {
      both_done.set_value();
    }
  };
  runtime.spawn_blocking<int>(
      [released] {
        released.wait();
        return 1;
      },
      finished);
  runtime.spawn_blocking<int>(
      [&] {
        second_started.set_value();
        return 2;
      },
      finished);
  EXPECT_EQ(second_started.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  both_done.get_future().wait();
}

TEST(Runtime, AJobThatThrowsEndsWithADescription) {
  Runtime runtime;
  std::promise<std::string> failure;
  runtime.spawn_blocking<int>(
      []() -> int { throw std::runtime_error("boom"); },
      [&](const common::Outcome<int>& value) { failure.set_value(value.error()); });
  EXPECT_EQ(failure.get_future().get(), "job failed with an exception: boom");
}

TEST(Runtime, ShutdownCancelsQueuedJobsAndAnswersEachOnce) {
  std::atomic<int> finished{0};
  std::atomic<int> cancelled{0};
  {
    Runtime runtime(1, 1);
    std::promise<void> started;
    runtime.spawn_blocking<int>(
        [&] {
          started.set_value();
          std::this_thread::sleep_for(500ms);  // long enough for the shutdown to begin meanwhile
          return 1;
        },
        [&](const common::Outcome<int>& value) { ++(value.ok() ? finished : cancelled); });
    started.get_future().wait();
    for (int i = 0; i < 2; ++i) {
      runtime.spawn_blocking<int>(
          [] { return 1; },
          [&](const common::Outcome<int>& value) { ++(value.ok() ? finished : cancelled); });
    }
  }
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(cancelled.load(), 2);
}

TEST(Runtime, OverlappingBlockingJobsRunSideBySide) {
  Runtime runtime(2, 8);
  std::atomic<int> inside{0};
  std::atomic<int> met{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn_blocking<int>(
        [&] {
          // Each job waits for all four to be inside at once; a pool that ran them one after
          // another would let this time out.
          ++inside;
          const auto deadline = std::chrono::steady_clock::now() + 10s;
          while (inside.load() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
          }
          if (inside.load() == 4) {
            ++met;
          }
          return 0;
        },
        [&](const common::Outcome<int>&) { ++done; });
  }
  while (done.load() < 4) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(met.load(), 4);
}

}  // namespace
}  // namespace corvane::commands
