#include "platform/child_process.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ReportsHowTheChildEnded) {
  auto spawned = spawn_child("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(spawned.child) << spawned.error;
  ASSERT_TRUE(corvane::testing::eventually([&] { return spawned.child->try_wait().has_value(); }));
  EXPECT_EQ(spawned.child->try_wait()->describe(), "exit code 3");

  spawned = spawn_child("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(spawned.child);
  ASSERT_TRUE(corvane::testing::eventually([&] { return spawned.child->try_wait().has_value(); }));
  // Asking an ended child to end only reports how it ended.
  EXPECT_EQ(spawned.child->terminate_and_wait(5s).describe(), "signal 9");
}

TEST(ChildProcess, TerminationIsGracefulFirst) {
  // A shell that turns SIGTERM into exit code 5 shows the signal arrived and was handled.
  auto spawned = spawn_child("/bin/sh", {"-c", "trap 'exit 5' TERM; while :; do sleep 0.05; done"});
  ASSERT_TRUE(spawned.child);
  std::this_thread::sleep_for(200ms);  // let the trap be set
  EXPECT_FALSE(spawned.child->try_wait().has_value());
  EXPECT_EQ(spawned.child->terminate_and_wait(5s).describe(), "exit code 5");
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  auto spawned = spawn_child("/nonexistent/program", {});
  EXPECT_FALSE(spawned.child);
  EXPECT_EQ(spawned.error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane::platform
