// corvane-cmd as its users run it: a script on stdin, the stand-in beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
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
// claim success (on a pool that already has an idle thread, as in a running program).
TEST(CorvaneCmd, ADisconnectDuringTheStartDelayCancelsTheConnect) {
  TempDir config;
  const std::string script = "vpn_disconnect\nwait\n" + connect_line() +
                             "sleep 0.3\n"
                             "vpn_disconnect\n"
                             "wait\n"
                             "vpn_status\n";
  const auto started = std::chrono::steady_clock::now();
  const Ran ran = run_program(
      kCorvaneCmd, {}, script,
      {"XDG_CONFIG_HOME=" + config.path().string(), "CORVANE_STANDIN_READY_AFTER_MS=2000"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::set<std::string> expected = {
      R"(1 ok "Disconnected")",
      R"(3 err "connection cancelled by a later request")",
      R"(5 ok "Disconnected")",
      R"(7 ok {"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})",
  };
  EXPECT_EQ(lines_of(ran.out), expected) << ran.out;
  // 0.3 s, then the disconnect; waiting out the stand-in's 2 s start-up would take 2.3 s or more.
  EXPECT_LT(took, std::chrono::milliseconds(1900));
  EXPECT_FALSE(std::filesystem::exists(config.path() / "Corvane" / "sing-box-config.json"));
}

// corvane-cmd as a child of this test, started from "/" as a desktop launcher may start
// Corvane, answering one connect.
class ConnectedCmd {
 public:
  explicit ConnectedCmd(const std::vector<std::string>& env) {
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
    const std::string script = connect_line() + "wait\n";
    EXPECT_EQ(::write(input_, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    char buffer[256];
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
