// The tunnel manager against the stand-in sing-box, started, watched and ended for real. The
// same suite runs on Linux and, under Wine, on Windows: only the stand-in's path (named by the
// build), the system's error texts and the few cases that are about POSIX differ.
#include "vpn/sing_box_manager.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "common/json_tree.h"
#include "platform/data_folder.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "request_fixtures.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/request_reader.h"
#include "written_document.h"

namespace corvane::vpn {
namespace {

using namespace corvane::common;

using namespace std::chrono_literals;
using corvane::testing::EnvKnob;
using corvane::testing::eventually;
using corvane::testing::live_children;
using corvane::testing::standin_path;
using corvane::testing::TempDir;
using corvane::testing::without_control;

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

std::string plain(const ConnectParams& params, Dialect dialect = Dialect::SingBox1_10) {
  return corvane::testing::normalised(build_config(params, dialect).value());
}

ConnectParams wireguard_request() {
  auto tree = parse_json_tree(corvane::testing::wireguard_params_json());
  return read_connect_params(tree.value()).value();
}

class ManagerTest : public ::testing::Test {
 protected:
  // Every test counts its own children. Wine ends a terminated process a little after
  // TerminateProcess returns, so a child an earlier test stopped may still be listed.
  void SetUp() override {
    ASSERT_TRUE(eventually([] { return live_children().empty(); }))
        << live_children().size() << " children left by an earlier test";
  }

  // The stand-in starts at once; tests that need a start-up to last set
  // CORVANE_STANDIN_READY_AFTER_MS.
  std::unique_ptr<SingBoxManager> make(std::filesystem::path program = standin_path(),
                                       std::chrono::milliseconds start_limit = 20s,
                                       std::chrono::milliseconds grace = 2s,
                                       std::chrono::milliseconds traffic_limit = kTrafficLimit) {
    return std::make_unique<SingBoxManager>(std::move(program), dir.path(), start_limit, grace,
                                            traffic_limit);
  }
  bool config_exists() const { return std::filesystem::exists(dir.path() / kConfigFileName); }
  std::string read_config() const {
    std::ifstream file(dir.path() / kConfigFileName, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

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

  EXPECT_EQ(manager->config_path(), dir.path() / kConfigFileName);
  EXPECT_EQ(without_control(read_config()), plain(request()));
#ifndef _WIN32
  // File modes are POSIX; Windows's private files are checked in its files tests.
  struct stat info {};
  ASSERT_EQ(::stat(manager->config_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

  ASSERT_TRUE(manager->stop().ok());
  EXPECT_EQ(status_json(manager->status()), status_json(VpnStatus{}));
  EXPECT_FALSE(manager->is_running());
  EXPECT_FALSE(config_exists());
  EXPECT_TRUE(live_children().empty());
}

TEST_F(ManagerTest, StatusDuringTheStartUpIsConnecting) {
  EnvKnob slow("CORVANE_STANDIN_READY_AFTER_MS", "1500");
  auto manager = make();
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
#ifndef _WIN32
      // Windows has no signals to end a program by.
      {"CORVANE_STANDIN_EXIT_SIGNAL", "9", "sing-box exited during start-up: signal 9"},
#endif
  };
  // A long start-up, so even a slow machine sees the exit inside it; a failure returns early.
  EnvKnob slow("CORVANE_STANDIN_READY_AFTER_MS", "5000");
  auto manager = make();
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

#ifndef _WIN32
// A shell script plays the program here, which only POSIX can start as one.
TEST_F(ManagerTest, AProgramThatFailsItsStartIsHeardInItsOwnWords) {
  // A sing-box that passes the check and then fails to start prints its reason and exits 1, as
  // sing-box does (coloured, on standard error); one that says nothing leaves its status.
  const std::string fatal =
      "printf '\\033[31mFATAL\\033[0m[0000] start service: start inbound/tun[tun-in]: "
      "configure tun interface: operation not permitted\\n' >&2";
  const std::pair<std::string, std::string> cases[] = {
      {fatal,
       "sing-box exited during start-up: start service: start inbound/tun[tun-in]: configure tun "
       "interface: operation not permitted"},
      {"true", "sing-box exited during start-up: exit code 1"},
  };
  for (const auto& [says, expected] : cases) {
    const auto program = dir.path() / "refusing";
    std::ofstream(program, std::ios::trunc)
        << "#!/bin/sh\n[ \"$1\" = version ] && echo 'sing-box version 1.12.4' && exit 0\n"
           "[ \"$1\" = check ] && exit 0\n"
        << says << "\nexit 1\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto manager = make(program);
    auto result = manager->connect(request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
  }
}
#endif

// The release is read from the program's own answer and decides the document's forms; one too
// old is refused before anything starts.
TEST_F(ManagerTest, TheDocumentIsWrittenForTheReleaseFound) {
  const std::pair<const char*, Dialect> releases[] = {{"1.11.15", Dialect::SingBox1_11},
                                                      {"1.13.1", Dialect::SingBox1_12}};
  for (const auto& [version, dialect] : releases) {
    EnvKnob release("CORVANE_STANDIN_VERSION", version);
    auto manager = make();
    ASSERT_TRUE(manager->connect(request()).ok()) << dialect_name(dialect);
    EXPECT_EQ(without_control(read_config()), plain(request(), dialect)) << dialect_name(dialect);
  }
  EnvKnob old("CORVANE_STANDIN_VERSION", "1.9.5");
  const Done refused = make()->connect(request());
  EXPECT_EQ(refused.error(),
            "sing-box 1.9.5 is too old: Corvane supports sing-box 1.10.0 to 1.13.x");
  EXPECT_FALSE(config_exists());
  EXPECT_TRUE(live_children().empty());
}

// What each system says when a folder is missing and when a file is no program.
#ifdef _WIN32
const std::string kNoFolderText = platform::system_error_text(ERROR_PATH_NOT_FOUND);
const std::string kNotAProgramText = platform::system_error_text(ERROR_BAD_EXE_FORMAT);
#else
const std::string kNoFolderText = "No such file or directory (os error 2)";
const std::string kNotAProgramText = "Permission denied (os error 13)";
#endif

TEST_F(ManagerTest, FailuresBeforeTheStartLeaveTheStateErrorAndNoDocument) {
  const std::filesystem::path not_executable = dir.path() / "sing-box";
  std::ofstream(not_executable) << "not a program";
  const std::filesystem::path missing = dir.path() / "Program Files" / "Corvane" / "sing-box";
  struct Case {
    std::filesystem::path program;
    std::filesystem::path data_dir;
    std::string protocol;
    std::string expected;
  };
  const Case cases[] = {
      // The path as the system shows it (backslashes on Windows).
      {missing, dir.path(), "vless", "sing-box not found at: " + platform::display_path(missing)},
      {standin_path(), dir.path(), "VLESS", "unsupported protocol: VLESS"},
      {standin_path(), dir.path() / "no-such-folder", "vless",
       "failed to write config: " + kNoFolderText},
      // The release is asked before anything is written.
      {not_executable, dir.path(), "vless", "failed to run sing-box version: " + kNotAProgramText},
  };
  for (const Case& c : cases) {
    SingBoxManager manager(c.program, c.data_dir, 2s, 1s);
    auto result = manager.connect(request(c.protocol));
    ASSERT_FALSE(result.ok()) << c.expected;
    EXPECT_EQ(result.error(), c.expected);
    const VpnStatus status = manager.status();
    EXPECT_EQ(status.state, VpnState::Error);
    EXPECT_EQ(status.server, "NL-01");
    EXPECT_EQ(status.protocol, c.protocol);
    EXPECT_FALSE(status.uptime_secs.has_value());
    EXPECT_FALSE(std::filesystem::exists(c.data_dir / kConfigFileName)) << c.expected;
  }
}

// A request that cannot become a document is refused before anything is stopped: neither a
// running tunnel nor one in its start-up is touched.
TEST_F(ManagerTest, ARequestThatCannotBecomeADocumentLeavesTheTunnelAlone) {
  auto manager = make();
  ASSERT_TRUE(manager->connect(request()).ok());
  const auto child = live_children();
  ASSERT_EQ(child.size(), 1u);

  auto refused = manager->connect(request("VLESS"));
  EXPECT_EQ(refused.error(), "unsupported protocol: VLESS");
  const VpnStatus status = manager->status();
  EXPECT_EQ(status.state, VpnState::Connected);
  EXPECT_EQ(status.server, "NL-01");
  EXPECT_EQ(status.protocol, "vless");
  EXPECT_EQ(live_children(), child);
  EXPECT_EQ(without_control(read_config()), plain(request()));

  // The same during a start-up: the starting connect still ends connected.
  EnvKnob slow("CORVANE_STANDIN_READY_AFTER_MS", "600");
  auto starting = std::async(std::launch::async, [&] { return manager->connect(other_server()); });
  ASSERT_TRUE(eventually(
      [&] { return manager->status().state == VpnState::Connecting && manager->is_running(); }));
  EXPECT_EQ(manager->connect(request("trojan")).error(), "unsupported protocol: trojan");
  EXPECT_TRUE(starting.get().ok());
  EXPECT_EQ(manager->status().state, VpnState::Connected);
  EXPECT_EQ(manager->status().server, "NL-02");
  EXPECT_EQ(without_control(read_config()), plain(other_server()));
}

// No tunnel, no uptime: the record still names what was connected.
TEST_F(ManagerTest, ATunnelThatEndsLaterReadsAsDisconnectedWithoutUptime) {
  auto manager = make();
  EnvKnob after("CORVANE_STANDIN_EXIT_AFTER_MS", "1100");
  ASSERT_TRUE(manager->connect(request()).ok());
  EXPECT_EQ(manager->status().uptime_secs, 0u);
  ASSERT_TRUE(eventually([&] { return !manager->is_running(); }));
  const VpnStatus status = manager->status();
  EXPECT_EQ(status.state, VpnState::Disconnected);
  EXPECT_EQ(status.server, "NL-01");
  EXPECT_EQ(status.protocol, "vless");
  EXPECT_FALSE(status.uptime_secs.has_value());
}

// Make before break: sing-box judges the new document before the running tunnel is touched, so
// a request it refuses leaves the working tunnel running; with no tunnel it ends in Error.
TEST_F(ManagerTest, ARequestSingBoxRefusesLeavesTheWorkingTunnelRunning) {
  struct Case {
    const char* name;
    std::function<void(ConnectParams&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"an undecodable WireGuard key",
       [](ConnectParams& p) { p.wireguard->private_key = "PLACEHOLDER_CLIENT_KEY"; },
       "sing-box refused the configuration: initialize outbound[0]: decode private key: illegal "
       "base64 data at input byte 11"},
      {"port 0", [](ConnectParams& p) { p.server.port = 0; },
       "sing-box refused the configuration: initialize outbound[0]: missing server port"},
      {"an empty host", [](ConnectParams& p) { p.server.host.clear(); },
       "sing-box refused the configuration: initialize outbound[0]: missing server address"},
  };
  auto manager = make();
  for (const Case& c : cases) {
    ConnectParams refused = wireguard_request();
    c.change(refused);
    ASSERT_TRUE(manager->connect(request()).ok()) << c.name;
    const auto child = live_children();
    const std::string document = read_config();
    EXPECT_EQ(manager->connect(refused).error(), c.expected) << c.name;
    EXPECT_EQ(manager->status().state, VpnState::Connected) << c.name;
    EXPECT_EQ(manager->status().protocol, "vless") << c.name;
    EXPECT_EQ(live_children(), child) << c.name;
    EXPECT_EQ(read_config(), document) << c.name;

    manager->stop();
    EXPECT_EQ(manager->connect(refused).error(), c.expected) << c.name;
    EXPECT_EQ(manager->status().state, VpnState::Error) << c.name;
    EXPECT_TRUE(live_children().empty()) << c.name;
    EXPECT_FALSE(config_exists()) << c.name;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().rfind(kJudgedFilePrefix, 0), 0u)
          << "left behind: " << entry.path();
    }
  }
}

// The service's WireGuard configuration becomes a tunnel in every release's form.
TEST_F(ManagerTest, AWireGuardConfigurationConnects) {
  const std::pair<const char*, Dialect> releases[] = {{"1.10.7", Dialect::SingBox1_10},
                                                      {"1.11.15", Dialect::SingBox1_11},
                                                      {"1.13.1", Dialect::SingBox1_12}};
  for (const auto& [version, dialect] : releases) {
    EnvKnob release("CORVANE_STANDIN_VERSION", version);
    auto manager = make();
    ASSERT_TRUE(manager->connect(wireguard_request()).ok()) << version;
    EXPECT_EQ(manager->status().protocol, "wireguard");
    EXPECT_EQ(without_control(read_config()), plain(wireguard_request(), dialect)) << version;
  }
}

// Connected only on the tunnel's word: a sing-box that never says it started, or one that starts
// but carries nothing, fails after its limit, is ended, and was never heard as Connected.
TEST_F(ManagerTest, ATunnelThatDoesNotStartOrCarriesNothingIsNeverConnected) {
  struct Case {
    const char* knob;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"CORVANE_STANDIN_READY_AFTER_MS", "60000", "sing-box did not report a start within 1 s"},
      // The last check's own words follow, with the time it had left.
      {"CORVANE_STANDIN_BLACKHOLE", "1",
       "sing-box started, but no traffic came back through the tunnel within 1 s: nothing came "
       "back through the tunnel within "},
  };
  for (const Case& c : cases) {
    EnvKnob knob(c.knob, c.value);
    auto manager = make(standin_path(), 700ms, 2s, 700ms);
    std::mutex mutex;
    std::vector<VpnState> heard;
    manager->set_state_listener([&](VpnState state) {
      std::lock_guard lock(mutex);
      heard.push_back(state);
    });
    const Done result = manager->connect(request());
    ASSERT_FALSE(result.ok()) << c.knob;
    EXPECT_EQ(result.error().substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(manager->status().state, VpnState::Error);
    EXPECT_TRUE(live_children().empty()) << c.knob;
    EXPECT_FALSE(config_exists()) << c.knob;
    manager->set_state_listener(nullptr);
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), VpnState::Connected), 0) << c.knob;
  }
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

// A connect whose child a later call stopped or replaced during its start-up must not claim
// the tunnel: it reports the cancellation and the state stays what the later call made it.
TEST_F(ManagerTest, AnOvertakenConnectIsCancelledAndTheLaterCallDecides) {
  struct Case {
    const char* name;
    std::function<Done(SingBoxManager&)> later;
    VpnStatus expected;  // uptime aside
    int children;
  };
  VpnStatus replaced;
  replaced.state = VpnState::Connected;
  replaced.server = "NL-02";
  replaced.protocol = "vless";
  const Case cases[] = {
      {"stop", [](SingBoxManager& m) { return m.stop(); }, VpnStatus{}, 0},
      {"connect", [](SingBoxManager& m) { return m.connect(other_server()); }, replaced, 1},
  };
  for (const Case& c : cases) {
    // The first child never reports a start and the start-up limit outlasts any run, so the
    // first connect can end only by what the later call does to it.
    std::optional<EnvKnob> never_ready;
    never_ready.emplace("CORVANE_STANDIN_READY_AFTER_MS", "3600000");
    auto manager = make(standin_path(), 1h);
    std::mutex mutex;
    std::vector<VpnState> heard;
    manager->set_state_listener([&](VpnState state) {
      std::lock_guard lock(mutex);
      heard.push_back(state);
    });
    auto first = std::async(std::launch::async, [&] { return manager->connect(request()); });
    // Inside the start-up, with the first child stored.
    ASSERT_TRUE(eventually([&] {
      return manager->status().state == VpnState::Connecting && manager->is_running();
    })) << c.name;
    never_ready.reset();  // a replacing child starts at once
    auto later = std::async(std::launch::async, [&] { return c.later(*manager); });
    // Only stops a hung test: the first start-up would never end by itself.
    ASSERT_EQ(later.wait_for(30s), std::future_status::ready)
        << c.name << ": waited out the start-up";
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready)
        << c.name << ": waited out the start-up";
    EXPECT_TRUE(later.get().ok()) << c.name;
    const Done overtaken = first.get();
    ASSERT_FALSE(overtaken.ok()) << c.name;
    EXPECT_EQ(overtaken.error(), kCancelledText) << c.name;

    VpnStatus status = manager->status();
    EXPECT_TRUE(status.uptime_secs == c.expected.uptime_secs ||
                (c.expected.state == VpnState::Connected && status.uptime_secs == 0u))
        << c.name;
    status.uptime_secs = c.expected.uptime_secs;
    EXPECT_EQ(status_json(status), status_json(c.expected)) << c.name;
    EXPECT_EQ(live_children().size(), static_cast<std::size_t>(c.children)) << c.name;
    EXPECT_EQ(config_exists(), c.children == 1) << c.name;
    if (c.children == 1) {
      EXPECT_EQ(without_control(read_config()), plain(other_server()));
    }
    manager->set_state_listener(nullptr);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), c.expected.state) << c.name << ": the listener heard last";
    // Connected was heard once at most, and only from the call that kept the tunnel.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), VpnState::Connected), c.children) << c.name;
  }
}

// Connects and stops from several threads at once, in every order the scheduler finds: no call
// ever sees a child fail on a document another call deleted or rewrote, and at the end the
// state, the running child and the document on disk all come from the same request.
TEST_F(ManagerTest, OverlappingCallsKeepStateChildAndDocumentTogether) {
  struct Round {
    const char* exit_after_ms;  // the stand-in ends by itself after this long; "" = never
    const char* ready_after_ms;
  };
  const Round rounds[] = {{"", "60"}, {"120", "80"}};
  for (const Round& round : rounds) {
    EnvKnob exit_after("CORVANE_STANDIN_EXIT_AFTER_MS", round.exit_after_ms);
    EnvKnob ready_after("CORVANE_STANDIN_READY_AFTER_MS", round.ready_after_ms);
    auto manager = make(standin_path(), 20s, 1s);
    std::mutex mutex;
    std::map<std::string, ConnectParams> requests;  // by server name
    std::vector<std::string> wrong_answers;
    auto call = [&](int thread, int step, std::minstd_rand& random) {
      if (random() % 3 == 0) {
        manager->stop();
        return;
      }
      ConnectParams params = random() % 2 == 0 ? request() : other_server();
      params.server.name = "S-" + std::to_string(thread) + "-" + std::to_string(step);
      params.server.host =
          "s" + std::to_string(thread) + "-" + std::to_string(step) + ".example.net";
      {
        std::lock_guard lock(mutex);
        requests.emplace(params.server.name, params);
      }
      const Done result = manager->connect(params);
      const bool may_exit = *round.exit_after_ms != '\0';
      if (!result.ok() && result.error() != kCancelledText &&
          !(may_exit && result.error() == "sing-box exited during start-up: exit code 0")) {
        std::lock_guard lock(mutex);
        wrong_answers.push_back(result.error());
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand random(static_cast<unsigned>(t + 1));
        for (int step = 0; step < 8; ++step) {
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
          call(t, step, random);
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    EXPECT_TRUE(wrong_answers.empty()) << wrong_answers.front();
    if (*round.exit_after_ms != '\0') {
      ASSERT_TRUE(eventually([&] { return live_children().empty(); }));
    }

    // A child that ended by itself is heard by its watch thread a moment later (seconds under a
    // sanitizer): wait until the state has caught up with the children before comparing them.
    (void)eventually([&] {
      return (manager->status().state == VpnState::Connected) == (live_children().size() == 1);
    });
    const VpnStatus status = manager->status();
    const bool up = status.state == VpnState::Connected;
    EXPECT_EQ(live_children().size(), up ? 1u : 0u) << status_json(status);
    EXPECT_EQ(manager->is_running(), up);
    if (up) {
      EXPECT_TRUE(config_exists());
    }
    if (config_exists()) {
      // A document only ever belongs to the request the status names.
      ASSERT_TRUE(status.server.has_value()) << status_json(status);
      EXPECT_EQ(without_control(read_config()), plain(requests.at(*status.server)))
          << status_json(status);
    }
    manager->stop();
    EXPECT_TRUE(live_children().empty());
    EXPECT_FALSE(config_exists());
  }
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
  // every byte has been read. That alone takes seconds under Wine, so the start-up limit is long:
  // the connect ends as soon as the child does.
  EnvKnob flood("CORVANE_STANDIN_OUTPUT_MB", "32");
  EnvKnob after("CORVANE_STANDIN_EXIT_AFTER_MS", "0");
  EnvKnob code("CORVANE_STANDIN_EXIT_STATUS", "7");
  auto manager = make(standin_path(), 60s);
  auto result = manager->connect(request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sing-box exited during start-up: exit code 7");
}

#ifndef _WIN32
// The stop waits out the grace period for the child; status and is_running never wait with it.
// Windows has no request to end that a child could ignore: its stop ends the child at once.
TEST_F(ManagerTest, StopKillsAChildThatIgnoresTerminationWhileStatusAnswersAtOnce) {
  EnvKnob stubborn("CORVANE_STANDIN_IGNORE_TERM", "1");
  auto manager = make(standin_path(), 20s, 1500ms);
  ASSERT_TRUE(manager->connect(request()).ok());
  ASSERT_EQ(live_children().size(), 1u);
  auto stopping = std::async(std::launch::async, [&] { return manager->stop(); });
  // The stop names its state before it takes the child out of the slot; once both are seen, the
  // child still has most of its grace period to run, and status must answer inside it.
  ASSERT_TRUE(eventually([&] {
    return manager->status().state == VpnState::Disconnecting && !manager->is_running();
  }));
  EXPECT_EQ(manager->status().state, VpnState::Disconnecting);
  EXPECT_EQ(live_children().size(), 1u) << "the stubborn child should still be in its grace period";
  EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout) << "status waited for the stop";
  EXPECT_TRUE(stopping.get().ok());
  EXPECT_TRUE(live_children().empty());
  EXPECT_EQ(status_json(manager->status()), status_json(VpnStatus{}));
}
#endif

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

// The program's own manager keeps its document in the data folder and takes sing-box from the
// program's candidates.
TEST_F(ManagerTest, TheProgramsManagerUsesTheDataFolderAndACandidateProgram) {
  // On Linux the data folder follows XDG_CONFIG_HOME, kept inside the test's folder here; the
  // Windows one is the user's roaming folder, which the system alone decides.
  EnvKnob config_home("XDG_CONFIG_HOME", dir.path().string());
  const auto manager = SingBoxManager::create();
  EXPECT_EQ(manager->config_path(), platform::data_folder() / kConfigFileName);
  EXPECT_TRUE(std::filesystem::is_directory(platform::data_folder()));
  const auto candidates =
      platform::tunnel_program_candidates(platform::own_executable().value().parent_path());
  ASSERT_FALSE(candidates.empty());
#ifdef _WIN32
  // Nothing is beside this test program, so the first candidate stands.
  EXPECT_EQ(manager->sing_box_path(), candidates.front());
#else
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), manager->sing_box_path()),
            candidates.end())
      << manager->sing_box_path();
#endif
}

}  // namespace
}  // namespace corvane::vpn
