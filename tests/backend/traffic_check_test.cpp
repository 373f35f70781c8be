// The traffic check against the stand-in's control interface, with the child started as the
// manager starts it (its output read by a start-up watch). Runs on both systems.
#include "vpn/traffic_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/json_tree.h"
#include "platform/child_process.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/request_reader.h"
#include "vpn/startup_watch.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;
using corvane::testing::EnvKnob;
using corvane::testing::standin_path;
using corvane::testing::TempDir;

// The watch is shared because the exit and output callbacks given to spawn_child each hold their
// own reference to it.
struct Running {
  std::shared_ptr<StartupWatch> watch = std::make_shared<StartupWatch>();
  std::unique_ptr<platform::ChildProcess> child;
};

// The stand-in on a watched document, once it has said it started.
Running start_tunnel(const TempDir& dir, const ControlApi& control) {
  // The fixture parameters are built for the SingBox1_10 dialect. Control is passed so the
  // document is tied to the control interface the check later addresses.
  auto tree = common::parse_json_tree(corvane::testing::params_json());
  const auto document =
      build_config(read_connect_params(tree.value()).value(), Dialect::SingBox1_10, &control);
  const auto file = dir.path() / "config.json";
  std::ofstream(file, std::ios::binary) << document.value();
  Running running;
  auto watch = running.watch;
  // Output goes to feed and the child's end goes to ended, so readiness and failure are read as
  // the manager reads them.
  running.child =
      platform::spawn_child(
          standin_path(), {"run", "-c", file.string()}, dir.path(), [watch] { watch->ended(); },
          [watch](std::string_view output) { watch->feed(output); })
          .child;
  EXPECT_TRUE(running.child != nullptr);
  // EXPECT rather than ASSERT, because this helper returns a value; the caller asserts on the
  // child.
  EXPECT_TRUE(running.watch->wait_ready(StartupWatch::Clock::now() + 20s));
  return running;
}

TEST(TrafficCheck, AnswersWhetherTrafficCameBackThroughTheTunnel) {
  struct Case {
    const char* name;
    const char* black_hole;
    bool our_secret;
    std::string expected;  // empty: done
  };
  const Case cases[] = {
      {"a tunnel that carries", "", true, ""},
      {"a tunnel that carries nothing", "1", true,
       "nothing came back through the tunnel within 300 ms"},
      {"another secret", "", false, "sing-box's control interface refused our secret"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The variable is set before the spawn so the child inherits it, and it is unset when the knob
    // goes out of scope.
    EnvKnob black_hole("CORVANE_STANDIN_BLACKHOLE", c.black_hole);
    const ControlApi control = open_control_api();
    ASSERT_NE(control.port, 0);
    // Sixty-four characters, which the later test shows are all lowercase hex digits.
    ASSERT_EQ(control.secret.size(), 64u);
    Running tunnel = start_tunnel(dir, control);
    ASSERT_TRUE(tunnel.child);
    ControlApi asked = control;
    if (!c.our_secret) {
      // A second open_control_api yields a different secret, so this one is not the one in the
      // document.
      asked.secret = open_control_api().secret;
    }
    const common::Done result = check_traffic(asked, traffic_check_url(), 300ms);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.expected) << c.name;
    tunnel.child->terminate_and_wait(2s);

    // Nobody listens once sing-box is gone.
    const common::Done gone = check_traffic(control, traffic_check_url(), 300ms);
    ASSERT_FALSE(gone.ok()) << c.name;
    // An rfind at position 0 tests that the error starts with this prefix.
    EXPECT_EQ(gone.error().rfind("sing-box's control interface did not answer: ", 0), 0u)
        << gone.error();
  }
}

TEST(TrafficCheck, EachConnectGetsItsOwnSecret) {
  const ControlApi first = open_control_api();
  const ControlApi second = open_control_api();
  EXPECT_NE(first.secret, second.secret);
  EXPECT_EQ(first.secret.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace corvane::vpn
