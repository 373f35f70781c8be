#include "vpn/sing_box_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>

#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/json_tree.h"
#include "vpn/request_reader.h"

namespace corvane::vpn {
namespace {

using namespace std::chrono_literals;
using corvane::testing::EnvKnob;
using corvane::testing::eventually;
using corvane::testing::live_children;
using corvane::testing::standin_path;
using corvane::testing::TempDir;

ConnectParams request(const std::string& protocol = "vless") {
  auto tree = parse_json_tree(corvane::testing::params_json(protocol, "reality"));
  return read_connect_params(tree.value()).value();
}

// Another server over another transport, for a connect that must start as well as the first.
ConnectParams other_server() {
  auto tree = parse_json_tree(corvane::testing::params_json("vless", "ws"));
  ConnectParams params = read_connect_params(tree.value()).value();
  params.server.name = "NL-02";
  return params;
}

class ManagerTest : public ::testing::Test {
 protected:
  // A short start delay keeps the suite quick; one command test uses the real one.
  std::unique_ptr<SingBoxManager> make(std::filesystem::path program = standin_path(),
                                       std::chrono::milliseconds delay = 300ms,
                                       std::chrono::milliseconds grace = 2s) {
    return std::make_unique<SingBoxManager>(std::move(program), dir.path(), delay, grace);
  }
  bool config_exists() const { return std::filesystem::exists(dir.path() / kConfigFileName); }

  TempDir dir;
};

TEST_F(ManagerTest, ConnectWritesAPrivateDocumentAndStopRemovesEverything) {
  auto manager = make();
  ASSERT_TRUE(manager->connect(request()).ok());
  const VpnStatus up = manager->status();
  EXPECT_EQ(up.state, VpnState::Connected);
  EXPECT_EQ(up.server, "NL-01");
  EXPECT_EQ(up.protocol, "vless");
  EXPECT_EQ(up.uptime_secs, 0u);
  EXPECT_FALSE(up.ip.has_value());
  EXPECT_TRUE(manager->is_running());
  EXPECT_EQ(live_children().size(), 1u);

  std::ifstream file(manager->config_path(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), build_config(request()).value());
  struct stat info {};
  ASSERT_EQ(::stat(manager->config_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(manager->stop().ok());
  EXPECT_EQ(status_json(manager->status()), status_json(VpnStatus{}));
  EXPECT_FALSE(manager->is_running());
  EXPECT_FALSE(config_exists());
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ManagerTest, StatusDuringTheStartDelayIsConnecting) {
  auto manager = make(standin_path(), 1500ms);
  auto connecting = std::async(std::launch::async, [&] { return manager->connect(request()); });
  ASSERT_TRUE(eventually([&] { return manager->status().state == VpnState::Connecting; }));
  const VpnStatus status = manager->status();
  EXPECT_EQ(status.server, "NL-01");
  EXPECT_EQ(status.protocol, "vless");
  EXPECT_FALSE(status.uptime_secs.has_value());
  EXPECT_TRUE(connecting.get().ok());
  EXPECT_EQ(manager->status().state, VpnState::Connected);
}

TEST_F(ManagerTest, AChildThatExitsDuringStartUpFailsTheConnect) {
  struct Case {
    const char* knob;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"CORVANE_STANDIN_EXIT_STATUS", "3", "sing-box exited during start-up: exit code 3"},
      {"CORVANE_STANDIN_EXIT_SIGNAL", "9", "sing-box exited during start-up: signal 9"},
  };
  // A long delay, so even a slow machine sees the exit inside it; a failure returns early.
  auto manager = make(standin_path(), 5s);
  for (const Case& c : cases) {
    EnvKnob after("CORVANE_STANDIN_EXIT_AFTER_MS", "20");
    EnvKnob knob(c.knob, c.value);
    auto result = manager->connect(request());
    ASSERT_FALSE(result.ok()) << c.expected;
    EXPECT_EQ(result.error(), c.expected);
    const VpnStatus status = manager->status();
    EXPECT_EQ(status.state, VpnState::Error);
    EXPECT_EQ(status.server, "NL-01");
    EXPECT_FALSE(status.uptime_secs.has_value());
    EXPECT_FALSE(config_exists());
    EXPECT_FALSE(manager->is_running());
    EXPECT_TRUE(live_children().empty());
  }
}

TEST_F(ManagerTest, AProgramThatRefusesAtOnceFailsTheConnect) {
  // sing-box refusing its document exits with status 1 right away; so does this one, after
  // answering the release question as sing-box would.
  const auto program = dir.path() / "refusing";
  std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = version ] && echo 'sing-box version 1.12.4'\n"
                            "exit 1\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto manager = make(program);
  auto result = manager->connect(request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sing-box exited during start-up: exit code 1");
}

TEST_F(ManagerTest, FailuresBeforeTheStartLeaveTheStateError) {
  const std::filesystem::path not_executable = dir.path() / "sing-box";
  std::ofstream(not_executable) << "not a program";
  struct Case {
    std::filesystem::path program;
    std::filesystem::path data_dir;
    std::string protocol;
    std::string expected;
    bool document_written = false;
  };
  const Case cases[] = {
      {dir.path() / "missing" / "sing-box", dir.path(), "vless",
       "sing-box not found at: " + (dir.path() / "missing" / "sing-box").string()},
      {standin_path(), dir.path(), "VLESS", "unsupported protocol: VLESS"},
      {standin_path(), dir.path() / "no-such-folder", "vless",
       "failed to write config: No such file or directory (os error 2)"},
      // The release is asked before anything is written.
      {not_executable, dir.path(), "wireguard",
       "failed to run sing-box version: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SingBoxManager manager(c.program, c.data_dir, 100ms, 1s);
    auto result = manager.connect(request(c.protocol));
    ASSERT_FALSE(result.ok()) << c.expected;
    EXPECT_EQ(result.error(), c.expected);
    const VpnStatus status = manager.status();
    EXPECT_EQ(status.state, VpnState::Error);
    EXPECT_EQ(status.server, "NL-01");
    EXPECT_EQ(status.protocol, c.protocol);
    EXPECT_FALSE(status.uptime_secs.has_value());
    EXPECT_EQ(std::filesystem::exists(c.data_dir / kConfigFileName), c.document_written)
        << c.expected;
  }
}

TEST_F(ManagerTest, UnsupportedProtocolStopsThePreviousTunnelFirst) {
  auto manager = make();
  ASSERT_TRUE(manager->connect(request()).ok());
  auto result = manager->connect(request("trojan"));
  EXPECT_EQ(result.error(), "unsupported protocol: trojan");
  EXPECT_FALSE(config_exists());
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ManagerTest, ATunnelThatEndsLaterReadsAsDisconnectedWithItsDetails) {
  auto manager = make();
  EnvKnob after("CORVANE_STANDIN_EXIT_AFTER_MS", "1100");
  ASSERT_TRUE(manager->connect(request()).ok());
  ASSERT_TRUE(eventually([&] { return !manager->is_running(); }));
  std::this_thread::sleep_for(1s);
  const VpnStatus status = manager->status();
  EXPECT_EQ(status.state, VpnState::Disconnected);
  EXPECT_EQ(status.server, "NL-01");
  EXPECT_EQ(status.protocol, "vless");
  EXPECT_GE(status.uptime_secs.value_or(0), 1u);
}

TEST_F(ManagerTest, TheWireGuardPlaceholderKeyIsRefusedAtStart) {
  // No client key is provisioned; sing-box refuses the placeholder at once, well inside the delay.
  auto manager = make(standin_path(), 5s);
  auto result = manager->connect(request("wireguard"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sing-box exited during start-up: exit code 1");
  EXPECT_EQ(manager->status().state, VpnState::Error);
  EXPECT_FALSE(config_exists());
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ManagerTest, ASecondConnectReplacesTheRunningTunnel) {
  auto manager = make();
  ASSERT_TRUE(manager->connect(request()).ok());
  const auto first = live_children();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(manager->connect(other_server()).ok());
  const auto second = live_children();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(manager->status().server, "NL-02");
  EXPECT_TRUE(config_exists());
}

TEST_F(ManagerTest, OverlappingConnectsNeverLoseAChild) {
  auto manager = make();
  auto a = std::async(std::launch::async, [&] { return manager->connect(request()); });
  auto b = std::async(std::launch::async, [&] { return manager->connect(other_server()); });
  a.get();
  b.get();
  EXPECT_LE(live_children().size(), 1u);
  manager->stop();
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ManagerTest, StopWhenNothingRunsClearsALeftoverDocument) {
  std::ofstream(dir.path() / kConfigFileName) << "{}";
  auto manager = make();
  EXPECT_TRUE(manager->stop().ok());
  EXPECT_FALSE(config_exists());
  EXPECT_EQ(status_json(manager->status()), status_json(VpnStatus{}));
}

TEST_F(ManagerTest, ATalkativeChildNeverBlocks) {
  // 32 MB on each stream, far beyond any pipe buffer; the child only gets to its exit once
  // every byte has been read.
  EnvKnob flood("CORVANE_STANDIN_OUTPUT_MB", "32");
  EnvKnob after("CORVANE_STANDIN_EXIT_AFTER_MS", "0");
  EnvKnob code("CORVANE_STANDIN_EXIT_STATUS", "7");
  auto manager = make(standin_path(), 8s);
  auto result = manager->connect(request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sing-box exited during start-up: exit code 7");
}

TEST_F(ManagerTest, StopKillsAChildThatIgnoresTermination) {
  EnvKnob stubborn("CORVANE_STANDIN_IGNORE_TERM", "1");
  auto manager = make(standin_path(), 300ms, 200ms);
  ASSERT_TRUE(manager->connect(request()).ok());
  ASSERT_EQ(live_children().size(), 1u);
  manager->stop();
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ManagerTest, DestroyingTheManagerStopsTheTunnel) {
  auto manager = make();
  ASSERT_TRUE(manager->connect(request()).ok());
  ASSERT_EQ(live_children().size(), 1u);
  manager.reset();
  EXPECT_TRUE(live_children().empty());
  EXPECT_FALSE(config_exists());
}

TEST_F(ManagerTest, ListenerHearsEveryStoredStateOutsideTheLocks) {
  auto manager = make();
  std::mutex mutex;
  std::vector<VpnState> heard;
  manager->set_state_listener([&](VpnState state) {
    manager->status();  // would deadlock if a lock were held
    std::lock_guard lock(mutex);
    heard.push_back(state);
  });
  ASSERT_TRUE(manager->connect(request()).ok());
  manager->stop();
  EXPECT_FALSE(manager->connect(request("x")).ok());
  manager->set_state_listener(nullptr);
  const std::vector<VpnState> expected = {
      VpnState::Disconnecting, VpnState::Disconnected,  VpnState::Connecting,
      VpnState::Connected,     VpnState::Disconnecting, VpnState::Disconnected,
      VpnState::Disconnecting, VpnState::Disconnected,  VpnState::Connecting,
      VpnState::Error,
  };
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace corvane::vpn
