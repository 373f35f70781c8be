// The release probe against real programs, and connects through the manager with the stand-in
// playing each supported release: the document on disk is the dialect of that release, and the
// stand-in, checking by that release's rules, starts it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/json_tree.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/request_reader.h"
#include "vpn/sing_box_manager.h"
#include "vpn/sing_box_release.h"
#include "written_document.h"

namespace corvane::vpn {
namespace {

using namespace corvane::common;

using namespace std::chrono_literals;
using corvane::testing::EnvKnob;
using corvane::testing::live_children;
using corvane::testing::standin_path;
using corvane::testing::TempDir;

std::filesystem::path script(const std::filesystem::path& dir, const std::string& name,
                             const std::string& body) {
  auto path = dir / name;
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Runs the stand-in as the given release, whatever the environment says.
std::string standin_as(const std::string& version) {
  return "CORVANE_STANDIN_VERSION=" + version + " exec '" + standin_path().string() + "' \"$@\"\n";
}

ConnectParams request(const std::string& protocol, const std::string& transport,
                      const std::string& extra = "") {
  auto tree = parse_json_tree(corvane::testing::params_json(protocol, transport, extra));
  return read_connect_params(tree.value()).value();
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SingBoxReleaseProbe, FailsClearlyWhenTheProgramCannotTell) {
  TempDir dir;
  const std::string range = "(supported: sing-box 1.10.0 to 1.13.x)";
  const auto not_executable = dir.path() / "plain-file";
  std::ofstream(not_executable) << "not a program";
  struct Case {
    std::filesystem::path program;
    std::string expected;
  };
  const Case cases[] = {
      {script(dir.path(), "no-line", "echo 'usage: sing-box [command]'\n"),
       "cannot read the sing-box release from \"usage: sing-box [command]\" " + range},
      {script(dir.path(), "silent", "exit 0\n"),
       "cannot read the sing-box release from \"\" " + range},
      {script(dir.path(), "old", standin_as("1.9.5")),
       "sing-box 1.9.5 is too old: Corvane supports sing-box 1.10.0 to 1.13.x"},
      {not_executable, "failed to run sing-box version: Permission denied (os error 13)"},
      {dir.path() / "missing",
       "failed to run sing-box version: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SingBoxReleaseProbe probe(2s);
    const auto release = probe.release(c.program);
    ASSERT_FALSE(release.ok()) << c.expected;
    EXPECT_EQ(release.error(), c.expected);
  }
}

TEST(SingBoxReleaseProbe, AHangingVersionIsEndedAtTheTimeout) {
  TempDir dir;
  // After its first line the child reads a pipe this test holds open and never writes to, so it
  // cannot end by itself: the probe comes back only by ending it.
  const auto gate = dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const int held = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const auto hanging =
      script(dir.path(), "hanging", "echo 'sing-box version'\nexec cat '" + gate.string() + "'\n");
  SingBoxReleaseProbe probe(300ms);
  auto asked = std::async(std::launch::async, [&] { return probe.release(hanging); });
  // Only stops a hung test; the child it waits for would never end.
  const bool came_back = asked.wait_for(30s) == std::future_status::ready;
  ::close(held);
  ASSERT_TRUE(came_back) << "waited for the child";
  const auto release = asked.get();
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error(), "sing-box version did not answer within 1 s");
  EXPECT_TRUE(live_children().empty());  // killed and reaped
}

// True once the process has ended (gone, or a zombie nobody reaped yet); waits for the kill to
// take effect, at most a few seconds.
bool ends(const std::string& pid) {
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (!stat || close == std::string::npos || text.substr(close + 2, 1) == "Z") {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A wrapper script's own children end with it: one holding the output open, one not.
TEST(SingBoxReleaseProbe, WhatAHangingVersionStartedEndsWithIt) {
  TempDir dir;
  const auto pid_file = dir.path() / "pids";
  const auto wrapper = script(dir.path(), "wrapper",
                              "sleep 60 & echo $! >> '" + pid_file.string() +
                                  "'\n"
                                  "sleep 60 >/dev/null 2>&1 & echo $! >> '" +
                                  pid_file.string() +
                                  "'\n"
                                  "echo 'sing-box version'\nwait\n");
  SingBoxReleaseProbe probe(300ms);
  const auto release = probe.release(wrapper);
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error(), "sing-box version did not answer within 1 s");
  std::ifstream pids(pid_file);
  std::vector<std::string> started;
  for (std::string pid; std::getline(pids, pid);) {
    started.push_back(pid);
  }
  ASSERT_EQ(started.size(), 2u);
  for (const auto& pid : started) {
    if (!ends(pid)) {
      ADD_FAILURE() << "the wrapper's `sleep` " << pid << " outlived the probe";
      ::kill(std::stoi(pid), SIGKILL);
    }
  }
}

TEST(SingBoxReleaseProbe, AsksAgainOnlyWhenTheProgramFileChanges) {
  TempDir dir;
  const auto counter = dir.path() / "asked";
  const auto write = [&](const std::string& version) {
    return script(
        dir.path(), "sing-box",
        "echo x >> '" + counter.string() + "'\necho 'sing-box version " + version + "'\n");
  };
  const auto program = write("1.10.7");
  SingBoxReleaseProbe probe(2s);
  EXPECT_EQ(probe.release(program).value().text, "1.10.7");
  EXPECT_EQ(probe.release(program).value().text, "1.10.7");
  EXPECT_EQ(file_text(counter), "x\n");  // the second answer came from the cache
  write("1.12.10");                      // an update: another size and modification time
  EXPECT_EQ(probe.release(program).value().dialect, Dialect::SingBox1_12);
  EXPECT_EQ(file_text(counter), "x\nx\n");
  // Same size, later modification time: asked again too.
  write("1.13.10");
  std::filesystem::last_write_time(
      program, std::filesystem::last_write_time(program) + std::chrono::hours(1));
  EXPECT_EQ(probe.release(program).value().text, "1.13.10");
  EXPECT_EQ(file_text(counter), "x\nx\nx\n");
}

TEST(SingBoxReleaseProbe, AFailureIsNotKept) {
  TempDir dir;
  const auto program = script(dir.path(), "sing-box", "echo 'sing-box version 0.99.0'\n");
  SingBoxReleaseProbe probe(2s);
  EXPECT_FALSE(probe.release(program).ok());
  // Fixed in place within the same second and size: still asked again.
  script(dir.path(), "sing-box", "echo 'sing-box version 1.11.0'\n");
  EXPECT_EQ(probe.release(program).value().text, "1.11.0");
}

class ReleaseManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SingBoxManager> manager_for(const std::string& version) {
    return std::make_unique<SingBoxManager>(script(dir.path(), "sing-box", standin_as(version)),
                                            dir.path(), 20s, 2s);
  }
  std::filesystem::path config() const { return dir.path() / kConfigFileName; }
  std::string written() const { return corvane::testing::without_control(file_text(config())); }
  static std::string plain(const ConnectParams& params, Dialect dialect) {
    return corvane::testing::normalised(build_config(params, dialect).value());
  }

  TempDir dir;
};

// Requests × releases: each connect writes its release's dialect and the stand-in, refusing what
// that release refuses, starts it.
TEST_F(ReleaseManagerTest, EveryRequestConnectsWithEverySupportedRelease) {
  const std::string rules = R"(,"preset_rules":[
      {"rule_type":"geoip","value":"RU","action":"direct"},
      {"rule_type":"domain_suffix","value":".example","action":"block"},
      {"rule_type":"ip_cidr","value":"10.0.0.0/8","action":"direct"},
      {"rule_type":"process","value":"steam","action":"proxy"}])";
  struct Release {
    std::string version;
    Dialect dialect;
  };
  const Release releases[] = {{"1.10.7", Dialect::SingBox1_10},
                              {"1.11.15", Dialect::SingBox1_11},
                              {"1.12.4", Dialect::SingBox1_12},
                              {"1.13.1", Dialect::SingBox1_12}};
  auto wireguard = common::parse_json_tree(corvane::testing::wireguard_params_json(rules));
  const ConnectParams requests[] = {
      request("vless", "reality"),
      request("vless", "ws"),
      request("vless", "grpc", rules),
      request("vless", "reality", rules),
      read_connect_params(wireguard.value()).value(),
  };
  for (const Release& release : releases) {
    auto manager = manager_for(release.version);
    for (const ConnectParams& params : requests) {
      const std::string name = release.version + " " + params.protocol + "/" + params.transport +
                               (params.preset_rules ? " with rules" : "");
      const auto result = manager->connect(params);
      ASSERT_TRUE(result.ok()) << name << ": " << result.error();
      EXPECT_EQ(manager->status().state, VpnState::Connected) << name;
      EXPECT_EQ(written(), plain(params, release.dialect)) << name;
      EXPECT_EQ(live_children().size(), 1u) << name;
    }
    manager->stop();
    EXPECT_TRUE(live_children().empty());
  }
}

TEST_F(ReleaseManagerTest, AReleaseOlderThanTheRangeIsRefusedBeforeAnythingStarts) {
  auto manager = manager_for("1.9.5");
  const auto result = manager->connect(request("vless", "reality"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "sing-box 1.9.5 is too old: Corvane supports sing-box 1.10.0 to 1.13.x");
  EXPECT_EQ(manager->status().state, VpnState::Error);
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ReleaseManagerTest, ANewerReleaseIsTriedWithTheLatestDialectAndNamedIfItExits) {
  auto manager = manager_for("1.14.0");
  const ConnectParams params = request("vless", "reality");
  ASSERT_TRUE(manager->connect(params).ok());
  EXPECT_EQ(written(), plain(params, Dialect::SingBox1_12));
  manager->stop();

  EnvKnob after("CORVANE_STANDIN_EXIT_AFTER_MS", "0");
  EnvKnob status("CORVANE_STANDIN_EXIT_STATUS", "1");
  const auto result = manager->connect(params);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "sing-box exited during start-up: exit code 1 (sing-box 1.14.0 is newer than the "
            "releases Corvane supports, 1.10.0 to 1.13.x)");
}

TEST_F(ReleaseManagerTest, AnUpdatedProgramIsAskedAgainAndGetsItsDialect) {
  auto manager = manager_for("1.10.7");
  const ConnectParams params = request("vless", "ws");
  ASSERT_TRUE(manager->connect(params).ok());
  EXPECT_EQ(written(), plain(params, Dialect::SingBox1_10));
  script(dir.path(), "sing-box", standin_as("1.13.12"));  // replaced while connected
  ASSERT_TRUE(manager->connect(params).ok());
  EXPECT_EQ(written(), plain(params, Dialect::SingBox1_12));
}

}  // namespace
}  // namespace corvane::vpn
