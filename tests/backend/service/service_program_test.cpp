// corvane-service as it runs: a real process on a socket in a temporary folder, driven by raw
// clients and by corvane-cmd --service as other users. Tests that make users, groups and
// firewall tables run as root, inside a network namespace of their own, and skip otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "netns_child.h"
#include "process_runner.h"
#include "raw_client.h"
#include "request_fixtures.h"
#include "test_support.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kService = CORVANE_SERVICE_PATH;
const std::string kCorvaneCmd = CORVANE_CMD_PATH;
constexpr const char* kDisconnected =
    R"({"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})";

std::string own_group() {
  const group* entry = ::getgrgid(::getgid());
  return entry != nullptr ? entry->gr_name : "root";
}

// A connect to a server given by its address: inside a namespace no name can be looked up.
std::string connect_line(bool kill_switch) {
  std::string params = params_json();
  params.replace(params.find("nl1.example.net"), 15, "127.0.0.1");
  return R"(vpn_connect {"params":)" + params + R"(,"kill_switch":)" +
         (kill_switch ? "true" : "false") + "}\n";
}

// The service in the foreground of a child process, its log in a file.
class ServiceProcess {
 public:
  ServiceProcess(const std::filesystem::path& folder, const std::string& group) {
    socket_ = folder / "run" / "service.sock";
    log_ = folder / "service.log";
    const std::vector<std::string> args = {kService,
                                           "--socket",
                                           socket_.string(),
                                           "--state-dir",
                                           (folder / "state").string(),
                                           "--group",
                                           group,
                                           "--sing-box",
                                           standin_path().string()};
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 2);
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    up_ = eventually([&] { return RawClient(socket_).connected(); });
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      (void)stop();
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool up() const { return up_; }
  const std::filesystem::path& socket() const { return socket_; }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // SIGTERM; the exit status, or -1.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::filesystem::path socket_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool up_ = false;
};

// The status record a client is greeted with.
std::string greeting_status(const std::filesystem::path& socket) {
  RawClient client(socket);
  const auto first = client.read_frame();
  if (!first) {
    return "no greeting";
  }
  const auto frame = nlohmann::ordered_json::parse(*first);
  return frame.value("event", "") == "tunnel" ? frame["status"].dump() : *first;
}

// The answer to `request`, past any events that come first.
std::string ask(RawClient& client, const std::string& request) {
  client.write_frame(request);
  for (auto frame = client.read_frame(); frame; frame = client.read_frame()) {
    if (frame->rfind(R"({"event")", 0) != 0) {
      return *frame;
    }
  }
  return "no answer";
}

TEST(ServiceProgram, AnswersItsCommandsAndOutlivesClientsThatBreakTheProtocol) {
  TempDir folder;
  ServiceProcess service(folder.path(), own_group());
  ASSERT_TRUE(service.up()) << service.log();
  EXPECT_EQ(greeting_status(service.socket()), kDisconnected);
  {
    RawClient client(service.socket());
    ASSERT_TRUE(client.read_frame());
    EXPECT_EQ(ask(client, R"({"id":5,"command":"vpn_status"})"),
              std::string(R"({"id":5,"ok":true,"value":)") + kDisconnected + "}");
    EXPECT_EQ(ask(client, R"({"id":6,"command":"vpn_fly","args":{}})"),
              R"({"id":6,"ok":false,"value":"unknown command: vpn_fly"})");
    EXPECT_EQ(ask(client, R"({"id":7,"command":"vpn_connect","args":{}})"),
              R"({"id":7,"ok":false,"value":"invalid args `params` for command `vpn_connect`: )"
              R"(command vpn_connect missing required key params"})");
  }
  const std::vector<std::string> garbage = {
      service::encode_frame("{not json").value(),
      service::encode_frame(R"({"command":"vpn_status"})").value(),
      std::string(4, '\0'),
      std::string("\x7f\xff\xff\xff", 4),
  };
  for (const std::string& bytes : garbage) {
    RawClient client(service.socket());
    ASSERT_TRUE(client.read_frame());
    client.write_raw(bytes);
    EXPECT_TRUE(client.ends_within(5s));
  }
  std::vector<std::unique_ptr<RawClient>> crowd;
  crowd.reserve(40);
  for (int i = 0; i < 40; ++i) {
    crowd.push_back(std::make_unique<RawClient>(service.socket()));
  }
  crowd.clear();
  EXPECT_TRUE(eventually([&] { return greeting_status(service.socket()) == kDisconnected; }));
  EXPECT_EQ(service.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(service.socket()));
}

// Root only: a group and two users made for the test, removed again after it.
class Accounts {
 public:
  Accounts() {
    const std::string tag = std::to_string(::getpid() % 100000);
    group_ = "cvtg" + tag;
    member_ = "cvtm" + tag;
    stranger_ = "cvts" + tag;
    ok_ = run("groupadd " + group_) &&
          run("useradd -M -N -s /usr/sbin/nologin -G " + group_ + " " + member_) &&
          run("useradd -M -N -s /usr/sbin/nologin " + stranger_);
  }
  ~Accounts() {
    (void)run("userdel " + member_);
    (void)run("userdel " + stranger_);
    (void)run("groupdel " + group_);
  }
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  bool ok() const { return ok_; }
  const std::string& group() const { return group_; }
  const std::string& member() const { return member_; }
  const std::string& stranger() const { return stranger_; }

 private:
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;  // NOLINT: test-only
  }
  std::string group_, member_, stranger_;
  bool ok_ = false;
};

std::vector<std::string> as_user(const std::string& user) {
  return {"--reuid", user, "--regid", "users", "--init-groups", kCorvaneCmd, "--service"};
}

bool has_block() {
  return std::system("nft list table inet corvane >/dev/null 2>&1") == 0;  // NOLINT: test-only
}

// Runs `body` in a namespace with the accounts and a service serving their group.
template <class Body>
void with_service_for_accounts(Body body) {
  const NetnsOutcome outcome = run_in_new_netns([&]() -> std::string {
    Accounts accounts;
    if (!accounts.ok()) {
      return "skip:cannot make a group and users for the test (useradd)";
    }
    TempDir folder;
    ::chmod(folder.path().c_str(), 0755);  // the users reach the socket through it
    ServiceProcess service(folder.path(), accounts.group());
    if (!service.up()) {
      return "the service did not start: " + service.log();
    }
    return body(accounts, service);
  });
  if (outcome.kind == NetnsOutcome::Kind::Skipped) {
    GTEST_SKIP() << outcome.text;
  }
  EXPECT_EQ(outcome.kind, NetnsOutcome::Kind::Ran) << outcome.text;
}

TEST(ServiceProgramAsRoot, AUserOutsideTheGroupIsRefusedAndNothingChanges) {
  with_service_for_accounts([](const Accounts& accounts, ServiceProcess& service) -> std::string {
    const std::string env = "CORVANE_SERVICE_SOCKET=" + service.socket().string();
    const Ran ran = run_program("setpriv", as_user(accounts.stranger()),
                                "vpn_status\nwait\n" + connect_line(true) + "wait\n", {env});
    const std::string refusal = "Corvane's service refused user " + accounts.stranger() +
                                ": not a member of the group " + accounts.group();
    const std::string expected =
        R"(1 ok {"state":"error","server":null,"protocol":null,"ip":null,"uptime_secs":null,)"
        R"("service_refused":true})"
        "\n3 err \"" +
        refusal + "\"\n";
    if (ran.out != expected) {
      return "the stranger saw: " + ran.out + ran.err;
    }
    if (service.log().find(refusal) == std::string::npos) {
      return "not logged: " + service.log();
    }
    if (greeting_status(service.socket()) != kDisconnected) {
      return "the tunnel changed";
    }
    if (has_block()) {
      return "a block appeared";
    }
    return "ok:";
  });
}

TEST(ServiceProgramAsRoot, AGroupMemberConnectsAndDisconnects) {
  with_service_for_accounts([](const Accounts& accounts, ServiceProcess& service) -> std::string {
    const std::string env = "CORVANE_SERVICE_SOCKET=" + service.socket().string();
    Ran ran = run_program("setpriv", as_user(accounts.member()),
                          connect_line(true) + "wait\nvpn_status\n", {env});
    if (ran.out !=
        "1 ok \"Connected to NL-01\"\n"
        R"(3 ok {"state":"connected","server":"NL-01","protocol":"vless","ip":null,)"
        R"("uptime_secs":0,"kill_switch_engaged":true})"
        "\n") {
      return "connect: " + ran.out + ran.err + service.log();
    }
    // The client has gone; the tunnel and its block have not.
    if (!has_block()) {
      return "no block while connected";
    }
    if (greeting_status(service.socket()).find(R"("state":"connected")") == std::string::npos) {
      return "not connected after the client left";
    }
    ran = run_program("setpriv", as_user(accounts.member()), "vpn_disconnect\nwait\nvpn_status\n",
                      {env});
    if (ran.out != std::string("1 ok \"Disconnected\"\n3 ok ") + kDisconnected + "\n") {
      return "disconnect: " + ran.out + ran.err;
    }
    if (has_block()) {
      return "the block stayed after the disconnect";
    }
    return "ok:";
  });
}

TEST(ServiceProgramAsRoot, AClientKilledWhileConnectedLeavesTheTunnelUp) {
  with_service_for_accounts([](const Accounts& accounts, ServiceProcess& service) -> std::string {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      return "pipe failed";
    }
    const std::string env = "CORVANE_SERVICE_SOCKET=" + service.socket().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      std::vector<std::string> args = as_user(accounts.member());
      args.insert(args.begin(), "/usr/bin/setpriv");
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (auto& arg : args) {
        argv.push_back(arg.data());
      }
      argv.push_back(nullptr);
      char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    const std::string script = connect_line(false) + "wait\n";
    (void)!::write(to_child[1], script.data(), script.size());
    char buffer[512];
    const ssize_t got = ::read(from_child[0], buffer, sizeof buffer);
    const std::string answer = got > 0 ? std::string(buffer, got) : "";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(to_child[1]);
    ::close(from_child[0]);
    if (answer != "1 ok \"Connected to NL-01\"\n") {
      return "connect: " + answer + service.log();
    }
    RawClient client(service.socket());
    const auto greeting = client.read_frame();
    if (!greeting || greeting->find(R"("state":"connected")") == std::string::npos) {
      return "a new client was greeted with " + greeting.value_or("nothing");
    }
    const std::string status = ask(client, R"({"id":1,"command":"vpn_status"})");
    if (status.find(R"("state":"connected","server":"NL-01")") == std::string::npos) {
      return "status after the kill: " + status;
    }
    if (ask(client, R"({"id":2,"command":"vpn_disconnect"})").find(R"("ok":true)") ==
        std::string::npos) {
      return "could not disconnect";
    }
    return "ok:";
  });
}

}  // namespace
}  // namespace corvane::testing
