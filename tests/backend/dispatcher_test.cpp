#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/arguments.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/manager_process.h"
#include "vpn/tunnel.h"

namespace corvane::commands {
namespace {

using namespace std::chrono_literals;
using corvane::testing::EnvKnob;
using corvane::testing::standin_path;
using corvane::testing::TempDir;

struct Answer {
  bool ok;
  std::string value;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void use(std::filesystem::path program, std::chrono::milliseconds delay) {
    dispatcher.reset();
    runtime.reset();
    tunnel.reset();
    process.reset();
    manager = std::make_unique<vpn::SingBoxManager>(std::move(program), dir.path(), delay, 2s);
    process = std::make_unique<vpn::ManagerProcess>(*manager);
    vpn::TunnelSeams seams;  // no network or sleep questions: the machine's are not the test's
    tunnel = std::make_unique<vpn::Tunnel>(*process, nullptr, seams);
    runtime = std::make_unique<Runtime>();
    dispatcher = std::make_unique<Dispatcher>(*tunnel, *runtime);
  }
  void SetUp() override { use(standin_path(), 20s); }

  std::future<Answer> call(std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const bool handled = dispatcher->dispatch(name, args, [promise](bool ok, std::string value) {
      promise->set_value({ok, std::move(value)});
    });
    EXPECT_TRUE(handled) << name;
    return future;
  }
  Answer run(std::string_view name, std::string_view args = "{}") { return call(name, args).get(); }

  static std::string connect_args(const std::string& params) {
    return R"({"params":)" + params + "}";
  }

  TempDir dir;
  std::unique_ptr<vpn::SingBoxManager> manager;
  std::unique_ptr<vpn::ManagerProcess> process;
  std::unique_ptr<vpn::Tunnel> tunnel;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
};

constexpr const char* kDisconnected =
    R"({"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})";

TEST_F(DispatcherTest, OnlyTheExactNamesAreHandled) {
  bool called = false;
  const std::string_view names[] = {
      "vpn_Status", "vpn_status ", " vpn_status",
      "VPN_STATUS", "vpn_statu",   std::string_view("vpn_status\0", 11),
      "",           "vpn_connect2"};
  for (std::string_view name : names) {
    EXPECT_FALSE(dispatcher->dispatch(name, "{}", [&](bool, const std::string&) { called = true; }))
        << name;
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(called);
}

TEST_F(DispatcherTest, StatusRightAfterStartUp) {
  const Answer answer = run("vpn_status");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, kDisconnected);
}

TEST_F(DispatcherTest, ArgumentsMustBeOneJsonObject) {
  for (std::string_view name : {"vpn_connect", "vpn_disconnect", "vpn_status"}) {
    for (std::string_view args : {"", "[]", "null", "{\"params\":", "{} {}"}) {
      const Answer answer = run(name, args);
      EXPECT_FALSE(answer.ok) << name << " " << args;
      EXPECT_EQ(answer.value.front(), '"') << answer.value;
    }
  }
  EXPECT_EQ(run("vpn_status", R"({"a":1,"a":2})").value,
            R"("command argument `a` is given twice")");
  // A NUL byte once ended the text early, so whatever followed it was never read.
  using namespace std::string_literals;
  EXPECT_EQ(run("vpn_status", "{\"a\":1}\0garbage"s).value,
            R"("command arguments are not valid JSON: unexpected NUL byte at offset 7")");
}

TEST_F(DispatcherTest, ArgumentsOverOneMebibyteAreRefusedUnread) {
  // Exactly at the limit is still read: an object whose one string fills it.
  const std::string opening = R"({"pad":")";
  const std::string at_limit =
      opening + std::string(kMaxArgumentsBytes - opening.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 1048576u);
  EXPECT_EQ(run("vpn_status", at_limit).value, kDisconnected);

  const std::string one_over = "{ " + at_limit.substr(1);
  std::string numbers = "{\"params\":[";  // numbers cost the most memory per byte as a tree
  while (numbers.size() < 4 * kMaxArgumentsBytes) {
    numbers += "1,";
  }
  numbers += "1]}";
  for (const std::string& args : {one_over, numbers}) {
    const Answer answer = run("vpn_connect", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "\"command arguments are too large: " + std::to_string(args.size()) +
                                " bytes (at most 1048576)\"");
  }
}

TEST_F(DispatcherTest, ConnectArgumentErrors) {
  using corvane::testing::server_json;
  const std::string prefix = "invalid args `params` for command `vpn_connect`: ";
  struct Case {
    std::string args;
    std::string reader_text;
  };
  const Case cases[] = {
      {"{}", "command vpn_connect missing required key params"},
      {R"({"param":{}})", "command vpn_connect missing required key params"},
      {connect_args(R"({"server":)" + server_json("443", "5") +
                    R"(,"protocol":"vless","transport":""})"),
       "invalid type: integer `5`, expected a string"},
      {connect_args(R"({"protocol":"vless"})"), "missing field `server`"},
      {connect_args("null"), "invalid type: null, expected struct ConnectParams"},
  };
  for (const Case& c : cases) {
    const Answer answer = run("vpn_connect", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "\"" + prefix + c.reader_text + "\"") << c.args;
  }
  EXPECT_EQ(run("vpn_status").value, kDisconnected);  // the manager was never touched
}

TEST_F(DispatcherTest, ConnectAnswersOnceTheTunnelIsUpAndStatusMeanwhileSaysConnecting) {
  EnvKnob start_up("CORVANE_STANDIN_READY_AFTER_MS", "2000");
  use(standin_path(), vpn::kStartLimit);
  auto connecting = call("vpn_connect", connect_args(corvane::testing::params_json()));
  // The new document is judged before the tunnel is touched; on a busy machine that outlasts
  // any fixed pause, so wait until the state has moved (the stand-in then takes 2 s to start).
  for (int i = 0; i < 100 && run("vpn_status").value == kDisconnected; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(
      run("vpn_status").value,
      R"({"state":"connecting","server":"NL-01","protocol":"vless","ip":null,"uptime_secs":null})");
  const Answer answer = connecting.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, R"("Connected to NL-01")");
  EXPECT_EQ(
      run("vpn_status").value,
      R"({"state":"connected","server":"NL-01","protocol":"vless","ip":null,"uptime_secs":0})");
  EXPECT_EQ(run("vpn_disconnect", R"({"ignored":true})").value, R"("Disconnected")");
  EXPECT_EQ(run("vpn_status").value, kDisconnected);
}

TEST_F(DispatcherTest, AnEmptyServerNameStillAnswers) {
  std::string params = corvane::testing::params_json();
  params.replace(params.find(R"("NL-01")"), 7, R"("")");
  EXPECT_EQ(run("vpn_connect", connect_args(params)).value, R"("Connected to ")");
}

TEST_F(DispatcherTest, ManagerErrorsPassUnchanged) {
  const auto missing = dir.path() / "nowhere" / "sing-box";
  use(missing, 20s);
  const Answer answer = run("vpn_connect", connect_args(corvane::testing::params_json()));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "\"sing-box not found at: " + missing.string() + "\"");
  EXPECT_EQ(
      run("vpn_status").value,
      R"({"state":"error","server":"NL-01","protocol":"vless","ip":null,"uptime_secs":null})");
}

TEST_F(DispatcherTest, DisconnectWhenNothingRuns) {
  const Answer answer = run("vpn_disconnect");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, R"("Disconnected")");
}

// A connect still starting when the program shuts down is answered, not left hanging.
TEST_F(DispatcherTest, AConnectUnderWayAtShutdownIsAnsweredCancelled) {
  // A start-up long enough for the shutdown to find the connect under way.
  EnvKnob start_up("CORVANE_STANDIN_READY_AFTER_MS", "3000");
  use(standin_path(), 5s);
  auto connecting = call("vpn_connect", connect_args(corvane::testing::params_json()));
  while (run("vpn_status").value.find("connecting") == std::string::npos) {
    std::this_thread::sleep_for(10ms);
  }
  tunnel->shut_down();
  const Answer answer = connecting.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, R"("connection cancelled by a later request")");
  EXPECT_EQ(run("vpn_status").value, kDisconnected);
  EXPECT_FALSE(manager->is_running());
}

}  // namespace
}  // namespace corvane::commands
