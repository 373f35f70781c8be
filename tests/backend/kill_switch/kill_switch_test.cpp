// The kill switch's policy against a firewall that records what it is asked, and its hooks in
// the connect and disconnect commands against the stand-in tunnel program.

#include "vpn/kill_switch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands/arguments.h"
#include "commands/dispatcher.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/manager_process.h"
#include "vpn/tunnel.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using corvane::testing::TempDir;

struct FirewallLog {
  std::vector<std::vector<platform::FirewallPermit>> applied;
  int lifts = 0;
  std::string refuse_apply;
  std::string refuse_lift;
  std::function<void()> on_apply;
};

class RecordingFirewall final : public platform::Firewall {
 public:
  explicit RecordingFirewall(std::shared_ptr<FirewallLog> log) : log_(std::move(log)) {}
  std::string apply(const std::vector<platform::FirewallPermit>& permits) override {
    if (log_->on_apply) {
      log_->on_apply();
    }
    if (!log_->refuse_apply.empty()) {
      return log_->refuse_apply;
    }
    log_->applied.push_back(permits);
    return "";
  }
  std::string lift() override {
    if (!log_->refuse_lift.empty()) {
      return log_->refuse_lift;
    }
    ++log_->lifts;
    return "";
  }
  std::string hold_from_boot(bool) override { return ""; }

 private:
  std::shared_ptr<FirewallLog> log_;
};

platform::ResolvedHost fake_resolver(const std::string& host) {
  if (host == "nl1.example.net") {
    return {{"203.0.113.7", "2001:db8::7"}, ""};
  }
  if (host == "203.0.113.9" || host == "[2001:db8::9]") {
    return platform::resolve_host(host);  // literals never reach a name server
  }
  return {{}, "cannot resolve " + host + ": Name or service not known"};
}

ServerInfo server(std::string host, std::uint16_t port = 8443) {
  ServerInfo info;
  info.name = "NL-01";
  info.host = std::move(host);
  info.port = port;
  return info;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KillSwitchTest : public ::testing::Test {
 protected:
  std::unique_ptr<KillSwitch> make() {
    return std::make_unique<KillSwitch>(std::make_unique<RecordingFirewall>(log), dir.path(),
                                        fake_resolver);
  }
  TempDir dir;
  std::shared_ptr<FirewallLog> log = std::make_shared<FirewallLog>();
};

TEST_F(KillSwitchTest, PermitsEveryAddressOfTheServerAtItsPortAndRecordsIt) {
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"nl1.example.net", {"203.0.113.7", "2001:db8::7"}},
      {"203.0.113.9", {"203.0.113.9"}},
      {"[2001:db8::9]", {"2001:db8::9"}},
  };
  for (const Case& c : cases) {
    log->applied.clear();
    auto kill_switch = make();
    ASSERT_TRUE(kill_switch->engage(server(c.host)).ok()) << c.host;
    ASSERT_EQ(log->applied.size(), 1U);
    std::vector<std::string> got;
    for (const auto& permit : log->applied[0]) {
      got.push_back(permit.address);
      EXPECT_EQ(permit.port, 8443);
    }
    EXPECT_EQ(got, c.addresses) << c.host;
    EXPECT_TRUE(kill_switch->engaged());
    EXPECT_NE(read_file(kill_switch->record_path()).find(c.addresses[0]), std::string::npos);
    ASSERT_TRUE(kill_switch->release().ok());
    EXPECT_FALSE(kill_switch->engaged());
    EXPECT_FALSE(std::filesystem::exists(kill_switch->record_path()));
  }
}

TEST_F(KillSwitchTest, ClaimsNoBlockWhenResolvingOrTheFirewallFails) {
  auto kill_switch = make();
  const common::Done unresolved = kill_switch->engage(server("nowhere.invalid"));
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error(),
            "kill switch: cannot resolve nowhere.invalid: Name or service not known");
  EXPECT_TRUE(log->applied.empty());

  log->refuse_apply = "kill switch could not change the firewall: Operation not permitted";
  const common::Done refused = kill_switch->engage(server("203.0.113.9"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), log->refuse_apply);
  EXPECT_FALSE(kill_switch->engaged());
  EXPECT_FALSE(std::filesystem::exists(kill_switch->record_path()));
  // Nothing of ours is in place, so nothing is lifted either.
  EXPECT_TRUE(kill_switch->release().ok());
  EXPECT_EQ(log->lifts, 0);
}

TEST_F(KillSwitchTest, PinsTheFirstAddressWhileEngagedAndKeepsItForTheSameHost) {
  // A name whose answer changes between lookups, as round-robin DNS does.
  int lookups = 0;
  KillSwitch kill_switch(std::make_unique<RecordingFirewall>(log), dir.path(),
                         [&lookups](const std::string& host) -> platform::ResolvedHost {
                           ++lookups;
                           if (host != "rr.example.net") {
                             return fake_resolver(host);
                           }
                           return {{lookups == 1 ? "203.0.113.21" : "203.0.113.22"}, ""};
                         });
  EXPECT_EQ(kill_switch.pinned_address(), "");
  ASSERT_TRUE(kill_switch.engage(server("rr.example.net")).ok());
  EXPECT_EQ(kill_switch.pinned_address(), "203.0.113.21");
  // Engaged again for the same server (once the tunnel runs): the block still lets the pinned
  // address through.
  ASSERT_TRUE(kill_switch.engage(server("rr.example.net")).ok());
  ASSERT_EQ(log->applied.size(), 2U);
  EXPECT_EQ(log->applied[1][0].address, "203.0.113.21");
  EXPECT_EQ(kill_switch.pinned_address(), "203.0.113.21");
  // Another server is looked up afresh.
  ASSERT_TRUE(kill_switch.engage(server("nl1.example.net")).ok());
  EXPECT_EQ(kill_switch.pinned_address(), "203.0.113.7");
  ASSERT_TRUE(kill_switch.release().ok());
  EXPECT_EQ(kill_switch.pinned_address(), "");
  // After a release the name is looked up again.
  ASSERT_TRUE(kill_switch.engage(server("rr.example.net")).ok());
  EXPECT_EQ(kill_switch.pinned_address(), "203.0.113.22");
}

TEST_F(KillSwitchTest, ABlockLeftByACrashedRunIsLiftedAtTheNextStart) {
  ASSERT_TRUE(make()->engage(server("203.0.113.9")).ok());  // the run "crashes": no release
  auto next_run = make();
  EXPECT_FALSE(next_run->engaged());
  ASSERT_TRUE(next_run->lift_leftover().ok());
  EXPECT_EQ(log->lifts, 1);
  EXPECT_FALSE(std::filesystem::exists(next_run->record_path()));
  // A clean start touches no firewall.
  ASSERT_TRUE(make()->lift_leftover().ok());
  EXPECT_EQ(log->lifts, 1);
}

// Kept: the recorded permits go back into the firewall (a reboot may have emptied it), and the
// block is this run's to lift. A record that cannot be read changes nothing and stays.
TEST_F(KillSwitchTest, ALeftoverBlockIsPutBackFromItsRecord) {
  ASSERT_TRUE(make()->engage(server("nl1.example.net")).ok());
  auto next_run = make();
  EXPECT_TRUE(next_run->has_leftover());
  ASSERT_TRUE(next_run->keep_leftover().ok());
  ASSERT_EQ(log->applied.size(), 2U);
  EXPECT_EQ(log->applied[1].size(), 2U);
  EXPECT_EQ(log->applied[1][0].address, "203.0.113.7");
  EXPECT_EQ(log->applied[1][1].address, "2001:db8::7");
  EXPECT_EQ(log->applied[1][1].port, 8443);
  EXPECT_TRUE(next_run->engaged());
  EXPECT_FALSE(next_run->has_leftover());

  for (const char* record : {"not json", R"({"servers":[{"address":"example.net","port":1}]})",
                             R"({"servers":[{"address":"203.0.113.7","port":70000}]})"}) {
    std::ofstream(next_run->record_path()) << record;
    auto third_run = make();
    EXPECT_FALSE(third_run->keep_leftover().ok()) << record;
    EXPECT_EQ(log->applied.size(), 2U) << record;
    EXPECT_TRUE(third_run->has_leftover()) << record;
  }
}

// Closed to every server: recorded like any block, so that the next run puts it back with no
// server rather than taking the empty list for a record it cannot read.
TEST_F(KillSwitchTest, ABlockClosedToEveryServerIsRecordedAndPutBack) {
  ASSERT_TRUE(make()->close_all().ok());
  ASSERT_EQ(log->applied.size(), 1U);
  EXPECT_TRUE(log->applied[0].empty());
  auto next_run = make();
  ASSERT_TRUE(next_run->has_leftover());
  ASSERT_TRUE(next_run->keep_leftover().ok());
  ASSERT_EQ(log->applied.size(), 2U);
  EXPECT_TRUE(log->applied[1].empty());
  EXPECT_TRUE(next_run->engaged());
  EXPECT_EQ(next_run->pinned_address(), "");
  // A server's block over it re-aims it; the lift takes it and its record away.
  ASSERT_TRUE(next_run->engage(server("203.0.113.9")).ok());
  EXPECT_EQ(next_run->pinned_address(), "203.0.113.9");
  ASSERT_TRUE(next_run->release().ok());
  EXPECT_FALSE(std::filesystem::exists(next_run->record_path()));
}

TEST_F(KillSwitchTest, AFailedLiftKeepsTheRecordAndSaysSo) {
  auto kill_switch = make();
  ASSERT_TRUE(kill_switch->engage(server("203.0.113.9")).ok());
  log->refuse_lift = "kill switch could not change the firewall: busy";
  const common::Done lifted = kill_switch->release();
  ASSERT_FALSE(lifted.ok());
  EXPECT_EQ(lifted.error(), log->refuse_lift);
  EXPECT_TRUE(kill_switch->engaged());
  EXPECT_TRUE(std::filesystem::exists(kill_switch->record_path()));
}

// The hooks: vpn_connect's `kill_switch` member beside `params`, and vpn_disconnect.
class KillSwitchCommandsTest : public KillSwitchTest {
 protected:
  void SetUp() override {
    manager =
        std::make_unique<SingBoxManager>(corvane::testing::standin_path(), dir.path(), 20s, 2s);
    kill_switch = make();
    process = std::make_unique<ManagerProcess>(*manager);
    tunnel = std::make_unique<Tunnel>(*process, kill_switch.get(), TunnelSeams{});
    runtime = std::make_unique<commands::Runtime>();
    dispatcher = std::make_unique<commands::Dispatcher>(*tunnel, *runtime);
  }
  void TearDown() override {
    dispatcher.reset();
    runtime.reset();
    tunnel.reset();
  }
  std::pair<bool, std::string> run(std::string_view name, const std::string& args) {
    std::promise<std::pair<bool, std::string>> promise;
    auto future = promise.get_future();
    dispatcher->dispatch(name, args, [&promise](bool ok, std::string value) {
      promise.set_value({ok, std::move(value)});
    });
    return future.get();
  }
  static std::string connect_args(const std::string& kill_switch_member,
                                  const std::string& protocol = "vless") {
    return R"({"params":)" + corvane::testing::params_json(protocol) + kill_switch_member + "}";
  }

  std::unique_ptr<SingBoxManager> manager;
  std::unique_ptr<KillSwitch> kill_switch;
  std::unique_ptr<ManagerProcess> process;
  std::unique_ptr<Tunnel> tunnel;
  std::unique_ptr<commands::Runtime> runtime;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// vpn_always_require {"on": bool}: answered "ok" once stored and in force; Disconnect leaves
// the machine closed, only {"on": false} opens it.
TEST_F(KillSwitchCommandsTest, AlwaysRequireClosesTheMachineUntilItIsTurnedOff) {
  const std::pair<std::string, std::string> refused[] = {
      {"{}",
       "invalid args `on` for command `vpn_always_require`: command vpn_always_require missing "
       "required key on"},
      {R"({"on":"yes"})", "invalid args `on` for command `vpn_always_require`: expected a boolean"},
      {R"({"on":1})", "invalid args `on` for command `vpn_always_require`: expected a boolean"},
  };
  for (const auto& [args, text] : refused) {
    EXPECT_EQ(run("vpn_always_require", args), std::make_pair(false, commands::json_string(text)))
        << args;
  }
  EXPECT_TRUE(log->applied.empty());

  EXPECT_EQ(run("vpn_always_require", R"({"on":true})"), std::make_pair(true, "\"ok\""s));
  ASSERT_EQ(log->applied.size(), 1U);
  EXPECT_TRUE(log->applied[0].empty());
  const auto closed = run("vpn_status", "{}").second;
  EXPECT_NE(closed.find(R"("state":"blocked")"), std::string::npos) << closed;
  EXPECT_NE(closed.find(R"("cause":"always")"), std::string::npos) << closed;

  EXPECT_TRUE(run("vpn_disconnect", "{}").first);
  EXPECT_EQ(log->lifts, 0);
  EXPECT_NE(run("vpn_status", "{}").second.find(R"("cause":"always")"), std::string::npos);

  EXPECT_EQ(run("vpn_always_require", R"({"on":false})"), std::make_pair(true, "\"ok\""s));
  EXPECT_EQ(log->lifts, 1);
  EXPECT_NE(run("vpn_status", "{}").second.find(R"("state":"disconnected")"), std::string::npos);
}

TEST_F(KillSwitchCommandsTest, TheBlockComesBeforeTheTunnelAndGoesWithTheDisconnect) {
  std::vector<bool> tunnel_ran_at_apply;
  log->on_apply = [this, &tunnel_ran_at_apply] {
    tunnel_ran_at_apply.push_back(manager->is_running());
  };
  const auto connected = run("vpn_connect", connect_args(R"(,"kill_switch":true)"));
  ASSERT_TRUE(connected.first) << connected.second;
  // Before the tunnel program starts, and again once it runs (its adapter exists then).
  ASSERT_EQ(log->applied.size(), 2U);
  EXPECT_EQ(tunnel_ran_at_apply, (std::vector<bool>{false, true}));
  EXPECT_EQ(log->applied[0][0].address, "203.0.113.7");
  EXPECT_EQ(log->applied[0][0].port, 443);
  EXPECT_TRUE(manager->is_running());
  // The tunnel dials the address the block lets through: no name is looked up behind it.
  const auto document = nlohmann::json::parse(read_file(manager->config_path()));
  EXPECT_EQ(document["outbounds"][0]["server"], "203.0.113.7");
  const auto blocked = run("vpn_status", "{}");
  EXPECT_NE(blocked.second.find(R"("state":"connected")"), std::string::npos) << blocked.second;
  EXPECT_NE(blocked.second.find(R"(,"kill_switch_engaged":true})"), std::string::npos)
      << blocked.second;

  const auto disconnected = run("vpn_disconnect", "{}");
  ASSERT_TRUE(disconnected.first);
  EXPECT_EQ(log->lifts, 1);
  EXPECT_FALSE(kill_switch->engaged());
  EXPECT_EQ(run("vpn_status", "{}").second.find("kill_switch"), std::string::npos);
}

TEST_F(KillSwitchCommandsTest, AFailedConnectKeepsTheBlockAndAConnectWithoutItLiftsIt) {
  {
    const corvane::testing::EnvKnob exits("CORVANE_STANDIN_EXIT_AFTER_MS", "0");
    const corvane::testing::EnvKnob status("CORVANE_STANDIN_EXIT_STATUS", "1");
    const auto failed = run("vpn_connect", connect_args(R"(,"kill_switch":true)"));
    ASSERT_FALSE(failed.first);
    EXPECT_NE(failed.second.find("sing-box exited during start-up"), std::string::npos)
        << failed.second;
  }
  EXPECT_TRUE(kill_switch->engaged());
  EXPECT_EQ(log->lifts, 0);
  EXPECT_NE(run("vpn_status", "{}").second.find(R"("state":"blocked","server":"NL-01")"),
            std::string::npos);

  const auto without = run("vpn_connect", connect_args(R"(,"kill_switch":false)"));
  ASSERT_TRUE(without.first) << without.second;
  // Nothing blocks the tunnel program's own lookup now: it gets the name as given.
  const auto document = nlohmann::json::parse(read_file(manager->config_path()));
  EXPECT_EQ(document["outbounds"][0]["server"], "nl1.example.net");
  EXPECT_EQ(log->lifts, 1);
  EXPECT_EQ(log->applied.size(), 1U);  // only the failed connect's
  EXPECT_FALSE(kill_switch->engaged());
}

TEST_F(KillSwitchCommandsTest, ARefusedBlockFailsTheConnectWithoutStartingTheTunnel) {
  log->refuse_apply = "kill switch could not change the firewall: Operation not permitted";
  const auto refused = run("vpn_connect", connect_args(R"(,"kill_switch":true)"));
  ASSERT_FALSE(refused.first);
  EXPECT_EQ(refused.second, commands::json_string(log->refuse_apply));
  EXPECT_FALSE(manager->is_running());
}

TEST_F(KillSwitchCommandsTest, WithoutTheMemberOrWithAWrongTypeNothingIsApplied) {
  const auto absent = run("vpn_connect", connect_args(""));
  ASSERT_TRUE(absent.first) << absent.second;
  for (const char* member :
       {R"(,"kill_switch":"true")", R"(,"kill_switch":1)", R"(,"kill_switch":null)"}) {
    const auto wrong = run("vpn_connect", connect_args(member));
    ASSERT_FALSE(wrong.first) << member;
    EXPECT_EQ(wrong.second,
              R"("invalid args `kill_switch` for command `vpn_connect`: expected a boolean")");
  }
  EXPECT_TRUE(log->applied.empty());
  EXPECT_EQ(log->lifts, 0);
}

}  // namespace
}  // namespace corvane::vpn
