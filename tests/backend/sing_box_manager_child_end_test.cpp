// The manager hears its tunnel program end by itself from the child's own watch, without being
// asked: the stored state and the listener follow at once, and only for the call that owns the
// tunnel.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "common/json_tree.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/request_reader.h"
#include "vpn/sing_box_manager.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;
using namespace corvane::testing;  // the stand-in, a scratch folder, children, knobs

ConnectParams request(const std::string& server_name) {
  auto tree = common::parse_json_tree(params_json("vless", "reality"));
  ConnectParams params = read_connect_params(tree.value()).value();
  params.server.name = server_name;
  return params;
}

// What the listener heard, read without asking the manager anything.
class Heard {
 public:
  explicit Heard(SingBoxManager& manager) : manager_(manager) {
    manager_.set_state_listener([this](VpnState state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    });
  }
  ~Heard() { manager_.set_state_listener(nullptr); }
  Heard(const Heard&) = delete;
  Heard& operator=(const Heard&) = delete;

  std::vector<VpnState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::optional<VpnState> last() {
    std::lock_guard lock(mutex_);
    return states_.empty() ? std::nullopt : std::optional(states_.back());
  }

 private:
  SingBoxManager& manager_;
  std::mutex mutex_;
  std::vector<VpnState> states_;
};

class ChildEndTest : public ::testing::Test {
 protected:
  std::unique_ptr<SingBoxManager> make() {
    return std::make_unique<SingBoxManager>(standin_path(), dir.path(), 20s, 2s);
  }
  TempDir dir;
};

TEST_F(ChildEndTest, ATunnelThatEndsByItselfIsHeardAndStoredAsDisconnected) {
  auto manager = make();
  Heard heard(*manager);
  {
    EnvKnob exit_later("CORVANE_STANDIN_EXIT_AFTER_MS", "700");
    ASSERT_TRUE(manager->connect(request("NL-01")).ok());
  }
  // Nobody calls status() or is_running() meanwhile: the end comes to the manager by itself.
  ASSERT_TRUE(eventually([&] { return heard.last() == VpnState::Disconnected; }));
  const std::vector<VpnState> expected = {VpnState::Disconnecting, VpnState::Disconnected,
                                          VpnState::Connecting, VpnState::Connected,
                                          VpnState::Disconnected};
  EXPECT_EQ(heard.states(), expected);
  EXPECT_TRUE(live_children().empty());
  const VpnStatus status = manager->status();
  EXPECT_EQ(status.state, VpnState::Disconnected);
  EXPECT_EQ(status.server, "NL-01");
  EXPECT_FALSE(status.uptime_secs.has_value());
  // The next connect starts cleanly from there.
  ASSERT_TRUE(manager->connect(request("NL-02")).ok());
  EXPECT_EQ(manager->status().state, VpnState::Connected);
  EXPECT_EQ(live_children().size(), 1u);
}

// An end before sing-box says it started is the connect's failure, never a lost tunnel; around
// that moment the child's end is either, but a dead child never stays Connected.
TEST_F(ChildEndTest, AnEndAroundTheStartIsAFailureOrALossNeverConnected) {
  EnvKnob start_up("CORVANE_STANDIN_READY_AFTER_MS", "200");
  struct Case {
    const char* exit_after_ms;
    bool must_fail;
  };
  const Case cases[] = {{"60", true}, {"190", false}, {"200", false}, {"210", false}};
  for (const Case& c : cases) {
    auto manager = make();
    Heard heard(*manager);
    common::Done result = common::done();
    {
      EnvKnob exit_after("CORVANE_STANDIN_EXIT_AFTER_MS", c.exit_after_ms);
      result = manager->connect(request("NL-01"));
    }
    const auto states = heard.states();
    if (c.must_fail) {
      ASSERT_FALSE(result.ok()) << c.exit_after_ms;
    }
    if (!result.ok()) {
      EXPECT_EQ(result.error(), "sing-box exited during start-up: exit code 0") << c.exit_after_ms;
      const std::vector<VpnState> failed = {VpnState::Disconnecting, VpnState::Disconnected,
                                            VpnState::Connecting, VpnState::Error};
      EXPECT_EQ(states, failed) << c.exit_after_ms;
    } else {
      EXPECT_TRUE(eventually([&] { return heard.last() == VpnState::Disconnected; }))
          << c.exit_after_ms;
    }
    EXPECT_NE(manager->status().state, VpnState::Connected) << c.exit_after_ms;
    EXPECT_FALSE(manager->is_running()) << c.exit_after_ms;
  }
}

// The first tunnel's program ends while a second connect replaces it: that end belongs to an
// earlier call and changes nothing of the second's.
TEST_F(ChildEndTest, TheEndOfAReplacedTunnelLeavesTheNewOneConnected) {
  auto manager = make();
  {
    EnvKnob exit_later("CORVANE_STANDIN_EXIT_AFTER_MS", "400");
    ASSERT_TRUE(manager->connect(request("NL-01")).ok());
  }
  Heard heard(*manager);
  ASSERT_TRUE(manager->connect(request("NL-02")).ok());
  // Past the moment the first program would have ended by itself.
  std::this_thread::sleep_for(400ms);
  const std::vector<VpnState> expected = {VpnState::Disconnecting, VpnState::Disconnected,
                                          VpnState::Connecting, VpnState::Connected};
  EXPECT_EQ(heard.states(), expected);
  EXPECT_EQ(manager->status().state, VpnState::Connected);
  EXPECT_EQ(manager->status().server, "NL-02");
  EXPECT_EQ(live_children().size(), 1u);
}

}  // namespace
}  // namespace corvane::vpn
