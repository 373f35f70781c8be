// corvane-cmd as its users run it: a script on stdin, the stand-in beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "process_runner.h"
#include "request_fixtures.h"
#include "test_support.h"

namespace corvane::testing {
namespace {

const std::string kCorvaneCmd = CORVANE_CMD_PATH;

std::string connect_line() {
  return R"(vpn_connect {"params":)" + params_json() + "}\n";
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(text.substr(start, end - start));
  }
  return lines;
}

TEST(CorvaneCmd, RunsAScriptAndNumbersTheAnswers) {
  TempDir config;
  // Calls overlap by design: the first status must be answered before the connect starts.
  const std::string script = "vpn_status\nwait\n" + connect_line() +
                             "sleep 1\n"  // inside the stand-in's 2 s start-up, even when busy
                             "vpn_status\n"
                             "wait\n"
                             "# a comment\n"
                             "vpn_Status {}\n"
                             "vpn_disconnect\n"
                             "wait\n"
                             "vpn_status\n";
  const Ran ran = run_program(
      kCorvaneCmd, {}, script,
      {"XDG_CONFIG_HOME=" + config.path().string(), "CORVANE_STANDIN_READY_AFTER_MS=2000"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::set<std::string> expected = {
      R"(1 ok {"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})",
      R"(3 ok "Connected to NL-01")",
      R"(5 ok {"state":"connecting","server":"NL-01","protocol":"vless","ip":null,"uptime_secs":null})",
      "8 unhandled",
      R"(9 ok "Disconnected")",
      R"(11 ok {"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})",
  };
  EXPECT_EQ(lines_of(ran.out), expected) << ran.out;
  struct stat info {};
  ASSERT_EQ(::stat((config.path() / "Corvane").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(CorvaneCmd, WorksWhenCopiedIntoAnotherFolder) {
  TempDir folder;
  TempDir config;
  const auto copy = folder.path() / "corvane-cmd";
  std::filesystem::copy_file(kCorvaneCmd, copy);
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.path().string()};

  Ran ran = run_program(copy, {}, connect_line(), env);
  EXPECT_EQ(ran.out,
            "1 err \"sing-box not found at: " + (folder.path() / "sing-box").string() + "\"\n");

  std::filesystem::copy_file(standin_path(), folder.path() / "sing-box");
  ran = run_program(copy, {}, connect_line() + "wait\nvpn_status\n", env);
  EXPECT_EQ(
      ran.out,
      "1 ok \"Connected to NL-01\"\n"
      R"(3 ok {"state":"connected","server":"NL-01","protocol":"vless","ip":null,"uptime_secs":0})"
      "\n");
  // Leaving at the end of the script stopped the tunnel and removed its document.
  EXPECT_FALSE(std::filesystem::exists(config.path() / "Corvane" / "sing-box-config.json"));
}

// A disconnect 0.3 s into a connect answers at once, and the connect it overtook does not
// claim success (on a pool that already has an idle thread, as in a running program). The
// stand-in never reports a start, so the connect can end only by the disconnect cancelling it
// or by the start-up limit, which would answer with a start failure instead: a disconnect that
// waited out the start-up shows in the answers.
TEST(CorvaneCmd, ADisconnectDuringTheStartDelayCancelsTheConnect) {
  TempDir config;
  const std::string script = "vpn_disconnect\nwait\n" + connect_line() +
                             "sleep 0.3\n"
                             "vpn_disconnect\n"
                             "wait\n"
                             "vpn_status\n";
  const Ran ran = run_program(
      kCorvaneCmd, {}, script,
      {"XDG_CONFIG_HOME=" + config.path().string(), "CORVANE_STANDIN_READY_AFTER_MS=3600000"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::set<std::string> expected = {
      R"(1 ok "Disconnected")",
      R"(3 err "connection cancelled by a later request")",
      R"(5 ok "Disconnected")",
      R"(7 ok {"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})",
  };
  EXPECT_EQ(lines_of(ran.out), expected) << ran.out;
  EXPECT_FALSE(std::filesystem::exists(config.path() / "Corvane" / "sing-box-config.json"));
}

// corvane-cmd as a child of this test, started from "/" as a desktop launcher may start
// Corvane, answering one connect.
class ConnectedCmd {
 public:
  explicit ConnectedCmd(const std::vector<std::string>& env,
                        const std::string& connect = connect_line()) {
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(::pipe(to_child), 0);
    EXPECT_EQ(::pipe(from_child), 0);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& e : env) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      if (::chdir("/") != 0) {
        ::_exit(126);
      }
      char* argv[] = {const_cast<char*>(kCorvaneCmd.c_str()), nullptr};
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    const std::string script = connect + "wait\n";
    EXPECT_EQ(::write(input_, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    char buffer[1024];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);  // after the connect answered
    answer_ = n > 0 ? std::string(buffer, n) : "";
  }
  ~ConnectedCmd() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(input_);
    ::close(output_);
  }
  ConnectedCmd(const ConnectedCmd&) = delete;
  ConnectedCmd& operator=(const ConnectedCmd&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string answer_;
};

bool gone(int pid) {
  const std::string state = process_state(pid);
  return state.empty() || state == "Z";
}

// sing-box saves what it downloads (its geoip database) relative to its working folder, which
// must be one the user can write whatever folder Corvane was started from.
TEST(CorvaneCmd, TheTunnelRunsInTheDataFolder) {
  TempDir config;
  ConnectedCmd cmd({"XDG_CONFIG_HOME=" + config.path().string()});
  ASSERT_EQ(cmd.answer(), "1 ok \"Connected to NL-01\"\n");
  const auto tunnels = live_children(cmd.pid());
  ASSERT_EQ(tunnels.size(), 1u);
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(tunnels[0]) + "/cwd", ec),
            std::filesystem::canonical(config.path()) / "Corvane");
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(cmd.pid()) + "/cwd", ec), "/");
}

// The resolver chosen in the settings is the one the running tunnel asks, in the forms of the
// release that reads the document; without a choice the document keeps its built-in resolver.
TEST(CorvaneCmd, TheChosenResolverReachesTheRunningTunnelsDocument) {
  struct Case {
    std::string version, dns_member, remote_address, remote_server;
  };
  const Case cases[] = {
      {"1.10.7", R"(,"dns_server":"9.9.9.9")", "https://9.9.9.9/dns-query", ""},
      {"1.10.7", "", "https://1.1.1.1/dns-query", ""},
      {"1.11.4", R"(,"dns_server":"2620:fe::fe")", "https://[2620:fe::fe]/dns-query", ""},
      {"1.13.1", R"(,"dns_server":"9.9.9.9")", "", "9.9.9.9"},
      {"1.13.1", "", "", "1.1.1.1"},
  };
  for (const Case& c : cases) {
    TempDir config;
    const std::string line =
        R"(vpn_connect {"params":)" + params_json("vless", "reality", c.dns_member) + "}\n";
    ConnectedCmd cmd(
        {"XDG_CONFIG_HOME=" + config.path().string(), "CORVANE_STANDIN_VERSION=" + c.version},
        line);
    ASSERT_EQ(cmd.answer(), "1 ok \"Connected to NL-01\"\n") << c.version << c.dns_member;
    std::ifstream in(config.path() / "Corvane" / "sing-box-config.json");
    const auto doc = nlohmann::json::parse(in);
    const auto& remote = doc["dns"]["servers"][0];
    EXPECT_EQ(remote["tag"], "proxy-dns");
    EXPECT_EQ(remote["detour"], "proxy");
    EXPECT_EQ(remote.value("address", ""), c.remote_address) << c.version << c.dns_member;
    EXPECT_EQ(remote.value("server", ""), c.remote_server) << c.version << c.dns_member;
  }
}

TEST(CorvaneCmd, RefusesAResolverThatIsNoAddressAndStartsNothing) {
  TempDir config;
  const std::string script = R"(vpn_connect {"params":)" +
                             params_json("vless", "reality", R"(,"dns_server":"dns.example")") +
                             "}\nwait\nvpn_status\n";
  const auto result =
      run_program(kCorvaneCmd, {}, script, {"XDG_CONFIG_HOME=" + config.path().string()});
  EXPECT_EQ(result.out.rfind("1 err ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find(R"(invalid value: string \"dns.example\", expected an IP address)"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(
      lines_of(result.out)
          .count(
              R"(3 ok {"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})"))
      << result.out;
  EXPECT_FALSE(std::filesystem::exists(config.path() / "Corvane" / "sing-box-config.json"));
}

// If Corvane dies without stopping the tunnel, the tunnel must not outlive it, even a tunnel
// that ignores SIGTERM: then it is killed once the grace period has passed.
TEST(CorvaneCmd, TheTunnelDiesWithItsParent) {
  for (const bool ignores_term : {false, true}) {
    TempDir config;
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.path().string()};
    if (ignores_term) {
      env.emplace_back("CORVANE_STANDIN_IGNORE_TERM=1");
    }
    ConnectedCmd cmd(env);
    ASSERT_EQ(cmd.answer(), "1 ok \"Connected to NL-01\"\n") << ignores_term;
    const auto tunnels = live_children(cmd.pid());
    ASSERT_EQ(tunnels.size(), 1u);

    ::kill(cmd.pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(tunnels[0]); }, std::chrono::seconds(6)))
        << "the tunnel outlived a killed corvane-cmd; ignores SIGTERM: " << ignores_term;
    if (!gone(tunnels[0])) {
      ::kill(tunnels[0], SIGKILL);
    }
  }
}

}  // namespace
}  // namespace corvane::testing
