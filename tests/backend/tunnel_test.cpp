// The tunnel's state machine against a fake tunnel program and a firewall that writes down what
// it is asked: each (state, event) pair gives the next state and exactly these firewall calls.

#include "vpn/tunnel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>

#include "test_support.h"
#include "vpn/always_require.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;
using common::Done;

// Long enough for a slow machine under Wine; reached only when the tunnel hangs.
constexpr auto kPatience = 20s;

class Calls {
 public:
  void add(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> since(std::size_t start) const {
    const std::lock_guard lock(mutex_);
    return {calls_.begin() + static_cast<std::ptrdiff_t>(std::min(start, calls_.size())),
            calls_.end()};
  }
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeFirewall final : public platform::Firewall {
 public:
  explicit FakeFirewall(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  std::string apply(const std::vector<platform::FirewallPermit>& permits) override {
    std::string call = "apply";
    for (const auto& permit : permits) {
      call += " " + permit.address + ":" + std::to_string(permit.port);
    }
    calls_->add(call);
    return "";
  }
  std::string lift() override {
    calls_->add("lift");
    return "";
  }
  // Kept apart from the block's own calls: the tables above are about those.
  std::string hold_from_boot(bool on) override {
    const std::lock_guard lock(mutex_);
    holds_.push_back(on);
    return "";
  }
  std::vector<bool> holds() const {
    const std::lock_guard lock(mutex_);
    return holds_;
  }

 private:
  std::shared_ptr<Calls> calls_;
  mutable std::mutex mutex_;
  std::vector<bool> holds_;
};

// Each start takes the next scripted outcome (success when none is left). A held start waits
// until the test lets it go, or until a stop ends it.
class FakeProcess final : public TunnelProcess {
 public:
  struct Outcome {
    Done result = common::done();
    bool held = false;
  };

  void script(Outcome outcome) {
    const std::lock_guard lock(mutex_);
    script_.push_back(std::move(outcome));
  }
  // Lets the held start return `result`.
  void release(Done result) {
    const std::lock_guard lock(mutex_);
    released_ = std::move(result);
    changed_.notify_all();
  }
  void wait_for_held_start() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [this] { return holding_; }));
  }
  void lose() {
    std::function<void()> lost;
    {
      const std::lock_guard lock(mutex_);
      running_ = false;
      lost = lost_;
    }
    lost();
  }
  int starts() const {
    const std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<std::string> log() const {
    const std::lock_guard lock(mutex_);
    return log_;
  }
  std::function<void()> before_answer;  // runs in start, just before it returns

  Done judge(const ConnectParams& params) override {
    if (params.protocol == "bogus") {
      return common::Failure{"unsupported protocol: bogus"};
    }
    return common::done();
  }
  Done start(const ConnectParams& params) override {
    std::unique_lock lock(mutex_);
    ++starts_;
    log_.push_back("start " + params.server.name);
    Outcome outcome;
    if (!script_.empty()) {
      outcome = std::move(script_.front());
      script_.pop_front();
    }
    if (outcome.held) {
      holding_ = true;
      stopped_ = false;
      released_.reset();
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_.has_value() || stopped_; });
      holding_ = false;
      outcome.result = stopped_ ? Done(common::Failure{"stopped"}) : *released_;
    }
    running_ = outcome.result.ok();
    lock.unlock();
    if (before_answer) {
      before_answer();
    }
    return outcome.result;
  }
  void stop() override {
    const std::lock_guard lock(mutex_);
    log_.push_back("stop");
    stopped_ = true;
    running_ = false;
    changed_.notify_all();
  }
  bool running() override {
    const std::lock_guard lock(mutex_);
    return running_;
  }
  void on_lost(std::function<void()> lost) override {
    const std::lock_guard lock(mutex_);
    lost_ = std::move(lost);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Outcome> script_;
  std::optional<Done> released_;
  bool holding_ = false;
  bool stopped_ = false;
  bool running_ = false;
  int starts_ = 0;
  std::vector<std::string> log_;
  std::function<void()> lost_;
};

// Every status the tunnel published, in order.
class Heard {
 public:
  void add(const VpnStatus& status) {
    const std::lock_guard lock(mutex_);
    heard_.push_back(status);
    changed_.notify_all();
  }
  // Waits until the last one heard satisfies `wanted`.
  bool wait(const std::function<bool(const VpnStatus&)>& wanted) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience,
                             [&] { return !heard_.empty() && wanted(heard_.back()); });
  }
  std::vector<VpnStatus> all() const {
    const std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<VpnStatus> heard_;
};

ConnectParams request_for(const std::string& name, const std::string& address,
                          const std::string& protocol = "vless") {
  ConnectParams params;
  params.server.name = name;
  params.server.host = address;
  params.server.port = 443;
  params.protocol = protocol;
  params.transport = "reality";
  return params;
}

// The error text, or "" for success.
std::string failure(const Done& done) {
  return done.ok() ? std::string() : done.error();
}

const ConnectParams kA = request_for("A", "203.0.113.7");
const ConnectParams kB = request_for("B", "203.0.113.9");
const ConnectParams kBogus = request_for("B", "203.0.113.9", "bogus");
const std::string kApplyA = "apply 203.0.113.7:443";
const std::string kApplyB = "apply 203.0.113.9:443";

struct Network {
  std::atomic<bool> up{true};
  std::atomic<std::int64_t> asleep_ms{0};
};

TunnelSeams test_seams(const std::shared_ptr<Network>& network) {
  TunnelSeams seams;
  seams.network_up = [network] { return network->up.load(); };
  seams.suspended = [network] { return std::chrono::milliseconds(network->asleep_ms.load()); };
  seams.tick = 5ms;
  seams.backoff = {1h, 1h};  // a failed attempt waits out the test unless it says otherwise
  return seams;
}

class Rig {
 public:
  explicit Rig(TunnelSeams seams = {}, bool leftover = false) {
    if (leftover) {
      // A run that "crashed" with its block up: its record is all that is left of it.
      KillSwitch earlier(std::make_unique<FakeFirewall>(std::make_shared<Calls>()), dir.path(),
                         platform::resolve_host);
      EXPECT_TRUE(earlier.engage(kA.server).ok());
    }
    kill_switch = std::make_unique<KillSwitch>(std::make_unique<FakeFirewall>(calls), dir.path(),
                                               platform::resolve_host);
    if (!seams.network_up) {
      seams = test_seams(network);
    }
    tunnel = std::make_unique<Tunnel>(process, kill_switch.get(), std::move(seams));
    tunnel->add_listener([this](const VpnStatus& status) { heard.add(status); });
  }

  std::future<Done> connect(const ConnectParams& params, bool block) {
    auto promise = std::make_shared<std::promise<Done>>();
    tunnel->connect({params, block}, [promise](Done done) { promise->set_value(std::move(done)); });
    return promise->get_future();
  }
  Done connected(const ConnectParams& params, bool block) {
    auto answer = connect(params, block);
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  }
  Done set_always(bool on) {
    auto promise = std::make_shared<std::promise<Done>>();
    tunnel->set_always_require(on, [promise](Done done) { promise->set_value(std::move(done)); });
    auto answer = promise->get_future();
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  }
  Done disconnect() {
    auto promise = std::make_shared<std::promise<Done>>();
    tunnel->disconnect([promise](Done done) { promise->set_value(std::move(done)); });
    auto answer = promise->get_future();
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  }
  bool reaches(VpnState state, std::optional<unsigned> attempt = std::nullopt) {
    return heard.wait(
        [&](const VpnStatus& s) { return s.state == state && (!attempt || s.attempt == attempt); });
  }

  corvane::testing::TempDir dir;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<Network> network = std::make_shared<Network>();
  FakeProcess process;
  std::unique_ptr<KillSwitch> kill_switch;
  Heard heard;
  std::unique_ptr<Tunnel> tunnel;  // last: goes first
};

// How a row's tunnel is brought into its state before the event.
enum class From {
  Disconnected,
  ConnectingBlocked,    // kill switch on, start not answered yet
  ConnectedBlocked,     // A, kill switch on
  ConnectedOpen,        // A, kill switch off
  ReconnectingBlocked,  // A lost, kill switch on, the new attempt not answered yet
  BlockedFailed,        // A failed with the kill switch on
  BlockedLeftover,      // a crashed run's block, kept at start
  Error,                // A failed with the kill switch off
};

void bring(Rig& rig, From from) {
  switch (from) {
    case From::Disconnected:
      rig.tunnel->start_up(true);
      return;
    case From::ConnectingBlocked:
      rig.process.script({common::done(), true});
      (void)rig.connect(kA, true);
      rig.process.wait_for_held_start();
      return;
    case From::ConnectedBlocked:
    case From::ConnectedOpen:
      ASSERT_TRUE(rig.connected(kA, from == From::ConnectedBlocked).ok());
      return;
    case From::ReconnectingBlocked:
      ASSERT_TRUE(rig.connected(kA, true).ok());
      rig.process.script({common::done(), true});
      rig.process.lose();
      rig.process.wait_for_held_start();
      return;
    case From::BlockedFailed:
    case From::Error:
      rig.process.script({common::Failure{"sing-box exited during start-up: exit code 1"}});
      ASSERT_FALSE(rig.connected(kA, from == From::BlockedFailed).ok());
      return;
    case From::BlockedLeftover:
      rig.tunnel->start_up(true);
      ASSERT_TRUE(rig.reaches(VpnState::Blocked));
      return;
  }
}

// What happens to the tunnel in a row; returns the event's answer where it has one.
using Event = std::function<std::optional<Done>(Rig&)>;

Event connect_event(const ConnectParams& params, bool block, Done started = common::done()) {
  return [params, block, started](Rig& rig) -> std::optional<Done> {
    rig.process.script({started});
    return rig.connected(params, block);
  };
}
Event disconnect_event() {
  return [](Rig& rig) -> std::optional<Done> { return rig.disconnect(); };
}
Event started_event(Done result) {
  return [result](Rig& rig) -> std::optional<Done> {
    rig.process.release(result);
    return std::nullopt;
  };
}
Event always_event(bool on) {
  return [on](Rig& rig) -> std::optional<Done> { return rig.set_always(on); };
}
Event start_up_event() {
  return [](Rig& rig) -> std::optional<Done> {
    rig.tunnel->start_up(false);
    return std::nullopt;
  };
}
Event lost_event() {
  return [](Rig& rig) -> std::optional<Done> {
    rig.process.script({common::done(), true});  // the new attempt stays under way
    rig.process.lose();
    rig.process.wait_for_held_start();
    return std::nullopt;
  };
}

// After a row's event: the record names the expected state and server, the firewall got exactly
// the expected calls, and what the record says of the block is what the firewall was last told.
void expect_settled(Rig& rig, VpnState next, const char* server, std::size_t before,
                    const std::vector<std::string>& firewall) {
  const VpnStatus status = rig.tunnel->status();
  EXPECT_EQ(status.state, next);
  EXPECT_EQ(status.server, server ? std::optional<std::string>(server) : std::nullopt);
  EXPECT_EQ(rig.calls->since(before), firewall);
  const bool blocked = !rig.calls->since(0).empty() && rig.calls->since(0).back() != "lift";
  EXPECT_EQ(status.kill_switch_engaged, blocked);
}

TEST(Tunnel, EachStateAndEventGivesTheNextStateAndItsFirewall) {
  const Done ok = common::done();
  const Done exited = common::Failure{"sing-box exited during start-up: exit code 1"};
  struct Row {
    const char* name;
    From from;
    Event event;
    VpnState next;
    std::optional<BlockCause> cause;
    std::vector<std::string> firewall;
    bool answer_ok;        // when the event has an answer
    const char* server;    // in the record afterwards; null for none
    unsigned attempt = 0;  // Reconnecting only
  };
  const Row rows[] = {
      // Connecting sets the block; Connected sets it once more (Windows names the adapter).
      {"connect with the switch",
       From::Disconnected,
       connect_event(kA, true),
       VpnState::Connected,
       {},
       {kApplyA, kApplyA},
       true,
       "A"},
      {"connect without it",
       From::Disconnected,
       connect_event(kA, false),
       VpnState::Connected,
       {},
       {},
       true,
       "A"},
      {"failed with the switch",
       From::Disconnected,
       connect_event(kA, true, exited),
       VpnState::Blocked,
       BlockCause::Failed,
       {kApplyA},
       false,
       "A"},
      {"failed without it",
       From::Disconnected,
       connect_event(kA, false, exited),
       VpnState::Error,
       {},
       {},
       false,
       "A"},
      {"refused, nothing ran",
       From::Disconnected,
       connect_event(kBogus, true),
       VpnState::Error,
       {},
       {},
       false,
       "B"},
      // A refused request changes nothing: neither re-aims nor lifts the block, nor stops A.
      {"refused while up, switch on",
       From::ConnectedBlocked,
       connect_event(kBogus, true),
       VpnState::Connected,
       {},
       {},
       false,
       "A"},
      {"refused while up, switch off",
       From::ConnectedBlocked,
       connect_event(kBogus, false),
       VpnState::Connected,
       {},
       {},
       false,
       "A"},
      {"refused while up and open",
       From::ConnectedOpen,
       connect_event(kBogus, true),
       VpnState::Connected,
       {},
       {},
       false,
       "A"},
      {"refused while blocked",
       From::BlockedFailed,
       connect_event(kBogus, false),
       VpnState::Blocked,
       BlockCause::Failed,
       {},
       false,
       "A"},
      {"refused while left blocked",
       From::BlockedLeftover,
       connect_event(kBogus, false),
       VpnState::Blocked,
       BlockCause::Leftover,
       {},
       false,
       nullptr},
      {"refused while coming back",
       From::ReconnectingBlocked,
       connect_event(kBogus, false),
       VpnState::Reconnecting,
       {},
       {},
       false,
       "A",
       1},
      // Accepted requests move the block with them.
      {"another server",
       From::ConnectedBlocked,
       connect_event(kB, true),
       VpnState::Connected,
       {},
       {kApplyB, kApplyB},
       true,
       "B"},
      {"another without the switch",
       From::ConnectedBlocked,
       connect_event(kB, false),
       VpnState::Connected,
       {},
       {"lift"},
       true,
       "B"},
      {"connect after a failure",
       From::BlockedFailed,
       connect_event(kA, false),
       VpnState::Connected,
       {},
       {"lift"},
       true,
       "A"},
      {"connect over a leftover",
       From::BlockedLeftover,
       connect_event(kB, true),
       VpnState::Connected,
       {},
       {kApplyB, kApplyB},
       true,
       "B"},
      // Disconnect: the tunnel goes, then the block.
      {"disconnect",
       From::ConnectedBlocked,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {"lift"},
       true,
       nullptr},
      {"disconnect while open",
       From::ConnectedOpen,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {},
       true,
       nullptr},
      {"disconnect while starting",
       From::ConnectingBlocked,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {"lift"},
       true,
       nullptr},
      {"disconnect while coming back",
       From::ReconnectingBlocked,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {"lift"},
       true,
       nullptr},
      {"disconnect after a failure",
       From::BlockedFailed,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {"lift"},
       true,
       nullptr},
      {"disconnect a leftover",
       From::BlockedLeftover,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {"lift"},
       true,
       nullptr},
      {"disconnect after an error",
       From::Error,
       disconnect_event(),
       VpnState::Disconnected,
       {},
       {},
       true,
       nullptr},
      // The program's word.
      {"started",
       From::ConnectingBlocked,
       started_event(ok),
       VpnState::Connected,
       {},
       {kApplyA},
       true,
       "A"},
      {"start failed",
       From::ConnectingBlocked,
       started_event(exited),
       VpnState::Blocked,
       BlockCause::Failed,
       {},
       true,
       "A"},
      {"lost", From::ConnectedBlocked, lost_event(), VpnState::Reconnecting, {}, {}, true, "A", 1},
      {"lost while open",
       From::ConnectedOpen,
       lost_event(),
       VpnState::Reconnecting,
       {},
       {},
       true,
       "A",
       1},
      {"back",
       From::ReconnectingBlocked,
       started_event(ok),
       VpnState::Connected,
       {},
       {kApplyA},
       true,
       "A"},
      {"not back yet",
       From::ReconnectingBlocked,
       started_event(exited),
       VpnState::Reconnecting,
       {},
       {},
       true,
       "A",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig({}, row.from == From::BlockedLeftover);
    bring(rig, row.from);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    const std::size_t before = rig.calls->size();
    const auto answer = row.event(rig);
    ASSERT_TRUE(rig.heard.wait([&](const VpnStatus& s) {
      return s.state == row.next && s.cause == row.cause &&
             (row.next != VpnState::Reconnecting || s.attempt == row.attempt);
    }));
    if (answer) {
      EXPECT_EQ(answer->ok(), row.answer_ok) << (answer->ok() ? "" : answer->error());
    }
    expect_settled(rig, row.next, row.server, before, row.firewall);
  }
}

// The same with "Always require VPN": no state but Connected leaves the machine open, the block
// closed to every server ("apply" with no permit) stands where the table above lifts, and only
// turning the setting off lifts it.
TEST(Tunnel, WithAlwaysRequireOnlyTheTunnelOrTurningItOffOpensTheMachine) {
  const Done exited = common::Failure{"sing-box exited during start-up: exit code 1"};
  const std::string kClosed = "apply";
  struct Row {
    const char* name;
    bool always;  // the setting is on before the tunnel is brought into `from`
    From from;
    Event event;
    VpnState next;
    std::optional<BlockCause> cause;
    std::vector<std::string> firewall;
    bool answer_ok;
    const char* server;
  };
  const auto always = BlockCause::Always;
  const Row rows[] = {
      {"turned on while disconnected",
       false,
       From::Disconnected,
       always_event(true),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      {"turned on after an error",
       false,
       From::Error,
       always_event(true),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      {"turned on over a leftover",
       false,
       From::BlockedLeftover,
       always_event(true),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      {"turned on while up without the switch",
       false,
       From::ConnectedOpen,
       always_event(true),
       VpnState::Connected,
       {},
       {kApplyA},
       true,
       "A"},
      {"turned on while up with the switch",
       false,
       From::ConnectedBlocked,
       always_event(true),
       VpnState::Connected,
       {},
       {},
       true,
       "A"},
      // Connecting permits the server as the kill switch would, whatever the request says.
      {"connect without the switch",
       true,
       From::Disconnected,
       connect_event(kA, false),
       VpnState::Connected,
       {},
       {kApplyA, kApplyA},
       true,
       "A"},
      {"connect fails",
       true,
       From::Disconnected,
       connect_event(kA, false, exited),
       VpnState::Blocked,
       always,
       {kApplyA, kClosed},
       false,
       nullptr},
      {"refused request",
       true,
       From::Disconnected,
       connect_event(kBogus, false),
       VpnState::Blocked,
       always,
       {},
       false,
       nullptr},
      {"start failed",
       true,
       From::ConnectingBlocked,
       started_event(exited),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      {"lost", true, From::ConnectedOpen, lost_event(), VpnState::Reconnecting, {}, {}, true, "A"},
      // Disconnect ends the tunnel, not the block.
      {"disconnect while up",
       true,
       From::ConnectedOpen,
       disconnect_event(),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      {"disconnect while coming back",
       true,
       From::ReconnectingBlocked,
       disconnect_event(),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      {"disconnect while blocked",
       true,
       From::Disconnected,
       disconnect_event(),
       VpnState::Blocked,
       always,
       {kClosed},
       true,
       nullptr},
      // Turning it off is what lifts it; a tunnel that runs keeps what the kill switch asked.
      {"turned off while blocked",
       true,
       From::Disconnected,
       always_event(false),
       VpnState::Disconnected,
       {},
       {"lift"},
       true,
       nullptr},
      {"turned off while up without the switch",
       true,
       From::ConnectedOpen,
       always_event(false),
       VpnState::Connected,
       {},
       {"lift"},
       true,
       "A"},
      {"turned off while up with the switch",
       true,
       From::ConnectedBlocked,
       always_event(false),
       VpnState::Connected,
       {},
       {},
       true,
       "A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig({}, row.from == From::BlockedLeftover);
    if (row.always) {
      ASSERT_TRUE(rig.set_always(true).ok());
    }
    bring(rig, row.from);
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    // Answered once everything queued before it is done; changes nothing in these states.
    ASSERT_TRUE(rig.set_always(row.always).ok());
    const std::size_t before = rig.calls->size();
    const auto answer = row.event(rig);
    ASSERT_TRUE(rig.heard.wait(
        [&](const VpnStatus& s) { return s.state == row.next && s.cause == row.cause; }));
    if (answer) {
      EXPECT_EQ(answer->ok(), row.answer_ok) << (answer->ok() ? "" : answer->error());
    } else {
      // The program's word has no answer: a refused request, which changes nothing, is.
      EXPECT_FALSE(rig.connected(kBogus, false).ok());
    }
    EXPECT_EQ(rig.tunnel->status().cause, row.cause);
    expect_settled(rig, row.next, row.server, before, row.firewall);
  }
}

// The setting outlives the run: the next start (or the boot run before it) finds it on and
// closes the machine at once, taking over whatever block was left; off, nothing is stored on.
TEST(Tunnel, AlwaysRequireIsStoredAndTakenUpAtTheNextStart) {
  corvane::testing::TempDir dir;
  EXPECT_FALSE(always_require_stored(dir.path()));
  {
    Rig first;
    ASSERT_TRUE(first.set_always(true).ok());
    EXPECT_TRUE(always_require_stored(first.dir.path()));
    ASSERT_TRUE(first.set_always(false).ok());
    EXPECT_FALSE(always_require_stored(first.dir.path()));
  }
  auto calls = std::make_shared<Calls>();
  // Off, or a record this program did not write: the boot run leaves the network alone.
  for (const char* record : {"", R"({"on":false})", R"({"on":"yes"})", "on"}) {
    if (*record != '\0') {
      std::ofstream(dir.path() / kAlwaysRequireName) << record;
    }
    FakeFirewall untouched(calls);
    EXPECT_TRUE(apply_boot_block(dir.path(), untouched).ok()) << record;
    EXPECT_EQ(calls->size(), 0U) << record;
  }
  ASSERT_EQ(store_always_require(dir.path(), true), "");
  // What the boot run put in place before this start.
  FakeFirewall boot_firewall(calls);
  ASSERT_TRUE(apply_boot_block(dir.path(), boot_firewall).ok());
  EXPECT_EQ(calls->since(0), std::vector<std::string>{"apply"});

  auto owned_firewall = std::make_unique<FakeFirewall>(calls);
  const FakeFirewall& firewall = *owned_firewall;
  KillSwitch kill_switch(std::move(owned_firewall), dir.path(), platform::resolve_host);
  EXPECT_TRUE(kill_switch.has_leftover());
  FakeProcess process;
  Tunnel tunnel(process, &kill_switch, test_seams(std::make_shared<Network>()));
  Heard heard;
  tunnel.add_listener([&](const VpnStatus& status) { heard.add(status); });
  tunnel.start_up(false);  // the kill switch's own setting does not matter
  ASSERT_TRUE(heard.wait([](const VpnStatus& s) { return s.state == VpnState::Blocked; }));
  EXPECT_EQ(tunnel.status().cause, BlockCause::Always);
  EXPECT_TRUE(tunnel.status().kill_switch_engaged);
  EXPECT_EQ(calls->since(0), (std::vector<std::string>{"apply", "apply"}));
  EXPECT_EQ(firewall.holds(), std::vector<bool>{true});  // and from the next boot on
  // Quitting leaves the machine closed: the block is the setting's, not the run's.
  tunnel.shut_down();
  EXPECT_EQ(calls->since(0).back(), "apply");
  EXPECT_TRUE(kill_switch.engaged());
  EXPECT_TRUE(std::filesystem::exists(kill_switch.record_path()));
  tunnel.clear_listeners();
}

// The block from boot on follows the setting: each start makes it agree with what is stored
// (a crash may have left either), turning the setting on holds it, turning it off lets it go.
TEST(Tunnel, TheBlockFromBootFollowsAlwaysRequire) {
  corvane::testing::TempDir dir;
  auto owned_firewall = std::make_unique<FakeFirewall>(std::make_shared<Calls>());
  const FakeFirewall& firewall = *owned_firewall;
  KillSwitch kill_switch(std::move(owned_firewall), dir.path(), platform::resolve_host);
  FakeProcess process;
  Tunnel tunnel(process, &kill_switch, test_seams(std::make_shared<Network>()));
  tunnel.start_up(true);
  const auto set = [&tunnel](bool on) {
    std::promise<Done> answer;
    tunnel.set_always_require(on, [&](Done done) { answer.set_value(std::move(done)); });
    return answer.get_future().get();
  };
  EXPECT_TRUE(set(true).ok());
  EXPECT_TRUE(set(true).ok());
  EXPECT_TRUE(set(false).ok());
  EXPECT_EQ(firewall.holds(), (std::vector<bool>{false, true, true, false}));
  tunnel.shut_down();
}

TEST(Tunnel, TurningAlwaysRequireOnWithoutAFirewallIsRefused) {
  FakeProcess process;
  Tunnel tunnel(process, nullptr, TunnelSeams{});
  std::promise<Done> answer;
  tunnel.set_always_require(true, [&](Done done) { answer.set_value(std::move(done)); });
  EXPECT_EQ(failure(answer.get_future().get()), kNoAlwaysRequireText);
  EXPECT_EQ(tunnel.status().state, VpnState::Disconnected);
}

// A Disconnect that lands after the program started but before the tunnel took that word in
// must not be undone: the late word is dropped, and no block goes back up after the lift.
TEST(Tunnel, ADisconnectBetweenAStartAndItsAnswerIsNotUndone) {
  Rig rig;
  std::future<Done> disconnected;
  std::promise<Done> disconnect_answer;
  bool once = false;
  rig.process.before_answer = [&] {
    if (std::exchange(once, true)) {
      return;
    }
    rig.tunnel->disconnect([&](Done done) { disconnect_answer.set_value(std::move(done)); });
  };
  auto connecting = rig.connect(kA, true);
  ASSERT_EQ(connecting.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(failure(connecting.get()), kConnectCancelledText);
  auto answer = disconnect_answer.get_future();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(answer.get().ok());
  // Anything still queued behind the disconnect is handled before this answer comes.
  EXPECT_TRUE(rig.disconnect().ok());
  EXPECT_EQ(rig.calls->since(0), (std::vector<std::string>{kApplyA, "lift"}));
  EXPECT_EQ(rig.tunnel->status().state, VpnState::Disconnected);
  EXPECT_FALSE(rig.kill_switch->engaged());
}

TEST(Tunnel, ALaterConnectCancelsOneStillStarting) {
  Rig rig;
  rig.process.script({common::done(), true});
  auto first = rig.connect(kA, true);
  rig.process.wait_for_held_start();
  EXPECT_TRUE(rig.connected(kB, true).ok());
  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(failure(first.get()), kConnectCancelledText);
  EXPECT_EQ(rig.tunnel->status().server, "B");
  EXPECT_EQ(rig.calls->since(0), (std::vector<std::string>{kApplyA, kApplyB, kApplyB}));
}

TEST(Tunnel, AtStartALeftoverBlockIsKeptOnlyWithTheKillSwitchOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    Rig rig({}, true);
    rig.tunnel->start_up(on);
    if (on) {
      ASSERT_TRUE(rig.reaches(VpnState::Blocked));
      EXPECT_EQ(rig.tunnel->status().cause, BlockCause::Leftover);
      EXPECT_TRUE(rig.tunnel->status().kill_switch_engaged);
      EXPECT_EQ(rig.calls->since(0), std::vector<std::string>{kApplyA});
      // The program is left alone: a crashed run's files went when the data folder was claimed,
      // and another run's are its own.
      EXPECT_EQ(rig.process.log(), std::vector<std::string>{});
    } else {
      // Disconnect is queued behind the start-up: once it is answered the start-up is done.
      EXPECT_TRUE(rig.disconnect().ok());
      EXPECT_EQ(rig.calls->since(0), std::vector<std::string>{"lift"});
      EXPECT_FALSE(rig.kill_switch->has_leftover());
    }
  }
}

TEST(Tunnel, ALostTunnelComesBackWithBackOffAndTheAttemptInItsStatus) {
  auto network = std::make_shared<Network>();
  TunnelSeams seams = test_seams(network);
  seams.backoff = {20ms, 40ms};
  Rig rig(seams);
  ASSERT_TRUE(rig.connected(kA, true).ok());
  const Done exited = common::Failure{"sing-box exited"};
  rig.process.script({exited});
  rig.process.script({exited});
  rig.process.script({exited});
  rig.process.lose();
  ASSERT_TRUE(rig.reaches(VpnState::Reconnecting, 4));
  ASSERT_TRUE(rig.reaches(VpnState::Connected));
  EXPECT_EQ(rig.process.starts(), 1 + 4);
  std::vector<unsigned> attempts;
  for (const auto& status : rig.heard.all()) {
    if (status.state == VpnState::Reconnecting) {
      attempts.push_back(*status.attempt);
      EXPECT_EQ(status.server, "A");
      EXPECT_TRUE(status.kill_switch_engaged);
    }
  }
  EXPECT_EQ(attempts, (std::vector<unsigned>{1, 2, 3, 4}));
  // The block was never lifted while it came back.
  for (const auto& call : rig.calls->since(0)) {
    EXPECT_NE(call, "lift");
  }
}

TEST(Tunnel, BackOffDoublesUpToItsLongestWait) {
  const Backoff backoff{1000ms, 15000ms};
  const std::pair<unsigned, std::chrono::milliseconds> rows[] = {
      {1, 1000ms}, {2, 2000ms}, {3, 4000ms}, {4, 8000ms}, {5, 15000ms}, {40, 15000ms}};
  for (const auto& [failed, wait] : rows) {
    EXPECT_EQ(backoff.after(failed), wait) << failed;
  }
}

TEST(Tunnel, WithoutARouteOutItWaitsWithoutSpendingAttemptsThenTriesAtOnce) {
  Rig rig;
  ASSERT_TRUE(rig.connected(kA, true).ok());
  rig.network->up = false;
  rig.process.lose();
  ASSERT_TRUE(rig.heard.wait([](const VpnStatus& s) { return s.waiting_for_network; }));
  EXPECT_EQ(rig.process.starts(), 1);
  EXPECT_EQ(rig.tunnel->status().attempt, 1U);
  rig.network->up = true;
  ASSERT_TRUE(rig.reaches(VpnState::Connected));
  EXPECT_EQ(rig.process.starts(), 2);
}

TEST(Tunnel, AWakeFromSleepCountsAsALoss) {
  Rig rig;
  ASSERT_TRUE(rig.connected(kA, true).ok());
  rig.process.script({common::done(), true});
  rig.network->asleep_ms += 60'000;
  rig.process.wait_for_held_start();
  EXPECT_EQ(rig.tunnel->status().state, VpnState::Reconnecting);
  rig.process.release(common::done());
  ASSERT_TRUE(rig.reaches(VpnState::Connected));
  // A short pause of the process (a debugger, a busy machine) is not a sleep.
  rig.network->asleep_ms += 500;
  EXPECT_TRUE(rig.disconnect().ok());
  EXPECT_EQ(rig.process.starts(), 2);
}

TEST(Tunnel, EveryListenerHearsEveryTransitionInOrder) {
  Rig rig;
  Heard second;
  rig.tunnel->add_listener([&](const VpnStatus& status) { second.add(status); });
  ASSERT_TRUE(rig.connected(kA, false).ok());
  EXPECT_TRUE(rig.disconnect().ok());
  std::vector<VpnState> states;
  for (const auto& status : second.all()) {
    states.push_back(status.state);
  }
  EXPECT_EQ(states, (std::vector<VpnState>{VpnState::Connecting, VpnState::Connected,
                                           VpnState::Disconnecting, VpnState::Disconnected}));
  EXPECT_EQ(rig.heard.all().size(), states.size());
  rig.tunnel->clear_listeners();  // `second` goes before the tunnel does
}

TEST(Tunnel, ShutDownStopsThenLiftsAndRefusesWhatComesLater) {
  Rig rig;
  ASSERT_TRUE(rig.connected(kA, true).ok());
  rig.tunnel->shut_down();
  EXPECT_EQ(rig.process.log().back(), "stop");
  EXPECT_EQ(rig.calls->since(0).back(), "lift");
  EXPECT_EQ(rig.tunnel->status().state, VpnState::Disconnected);
  auto late = rig.connect(kA, true);
  ASSERT_EQ(late.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(failure(late.get()), kShutDownText);
  EXPECT_EQ(rig.process.starts(), 1);
}

TEST(Tunnel, AskingForTheBlockWithoutAFirewallIsRefused) {
  FakeProcess process;
  Tunnel tunnel(process, nullptr, TunnelSeams{});
  std::promise<Done> answer;
  tunnel.connect({kA, true}, [&](Done done) { answer.set_value(std::move(done)); });
  EXPECT_EQ(failure(answer.get_future().get()), kNoKillSwitchText);
  EXPECT_EQ(process.starts(), 0);
}

}  // namespace
}  // namespace corvane::vpn
