// One copy per user: the real lock and socket in a private runtime folder, a later start handing
// over to the first (which shows its window), and what a crashed or foreign peer leaves behind.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "app/tray_menu.h"
#include "fake_host.h"
#include "platform/single_instance.h"
#include "temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::InstanceRole;

constexpr const char* kName = "net.corvane.test";

// Points the claim at a folder of the test's own and puts the environment back afterwards.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Environment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Delivers posted work on this thread (the "main thread") until `done` holds or time runs out.
template <class Done>
bool pump_until(testing::FakeHost& host, Done done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    host.run_posted();
    std::this_thread::sleep_for(5ms);
  }
  host.run_posted();
  return done();
}

class SingleInstance : public ::testing::Test {
 protected:
  testing::TempFolder runtime;
  Environment runtime_dir{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(SingleInstance, ASecondStartHandsOverAndTheFirstShowsItsWindow) {
  auto first = platform::claim_instance(kName);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  testing::FakeHost host;
  host.window.visible = false;
  first.guard->listen(host, [&host] { app::show_main_window(host); });

  for (int round = 0; round < 2; ++round) {
    host.window.calls.clear();
    auto second = std::async(std::launch::async, [] { return platform::claim_instance(kName); });
    ASSERT_TRUE(pump_until(host, [&] { return second.wait_for(0s) == std::future_status::ready; }));
    const auto claim = second.get();
    EXPECT_EQ(claim.role, InstanceRole::handed_over) << claim.error;
    EXPECT_EQ(claim.guard, nullptr);
    ASSERT_TRUE(pump_until(host, [&] { return !host.window.calls.empty(); }));
    EXPECT_EQ(host.window.calls, (std::vector<std::string>{"show", "focus"})) << round;
  }
  first.guard->stop();
}

// The first copy takes the lock before its window exists; a start in between waits for it.
TEST_F(SingleInstance, AStartWhileTheFirstIsStillStartingIsServedOnceItListens) {
  auto first = platform::claim_instance(kName);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  auto second = std::async(std::launch::async, [] { return platform::claim_instance(kName); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "answered before listening";
  testing::FakeHost host;
  int wakes = 0;
  first.guard->listen(host, [&wakes] { ++wakes; });
  ASSERT_TRUE(pump_until(host, [&] { return wakes == 1; }));
  EXPECT_EQ(second.get().role, InstanceRole::handed_over);
  first.guard->stop();
}

TEST_F(SingleInstance, TheClaimIsFreeAgainOnceTheFirstEnds) {
  {
    auto first = platform::claim_instance(kName);
    ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  }
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / "net.corvane.test.sock"));
  // A crashed copy leaves its socket behind, and the lock file always stays: neither counts.
  std::ofstream(runtime.path() / "net.corvane.test.sock") << "left over";
  auto again = platform::claim_instance(kName);
  EXPECT_EQ(again.role, InstanceRole::first) << again.error;
  EXPECT_TRUE(std::filesystem::exists(runtime.path() / "net.corvane.test.lock"));
}

// Only the request itself wakes the first copy; anything else on the socket is closed unanswered.
TEST_F(SingleInstance, AForeignPeerGetsNoAnswerAndWakesNothing) {
  auto first = platform::claim_instance(kName);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  testing::FakeHost host;
  int wakes = 0;
  first.guard->listen(host, [&wakes] { ++wakes; });

  const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (runtime.path() / "net.corvane.test.sock").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::write(peer, "open sesame\n", 12), 12);
  char answer[8];
  EXPECT_EQ(::read(peer, answer, sizeof(answer)), 0) << "closed without an answer";
  ::close(peer);
  pump_until(
      host, [] { return false; }, 0s);
  EXPECT_EQ(wakes, 0);
  first.guard->stop();
}

TEST(SingleInstanceFolder, WithoutARuntimeFolderTheDataFolderHoldsTheClaim) {
  testing::TempFolder config;
  Environment runtime_dir{"XDG_RUNTIME_DIR", nullptr};
  Environment config_home{"XDG_CONFIG_HOME", config.path().c_str()};
  auto first = platform::claim_instance(kName);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  EXPECT_TRUE(std::filesystem::exists(config.path() / "Corvane" / "net.corvane.test.lock"));
  EXPECT_TRUE(std::filesystem::exists(config.path() / "Corvane" / "net.corvane.test.sock"));
  auto second = std::async(std::launch::async, [] { return platform::claim_instance(kName); });
  testing::FakeHost host;
  int wakes = 0;
  first.guard->listen(host, [&wakes] { ++wakes; });
  ASSERT_TRUE(pump_until(host, [&] { return wakes == 1; }));
  EXPECT_EQ(second.get().role, InstanceRole::handed_over);
  first.guard->stop();
}

}  // namespace
}  // namespace corvane
