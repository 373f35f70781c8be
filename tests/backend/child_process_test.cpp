#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/linux/orphan_watch.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using corvane::testing::eventually;
using corvane::testing::TempDir;

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
  auto spawned = spawn_child("/bin/sh", {"-c", "exit 3"}, "/");
  ASSERT_TRUE(spawned.child) << spawned.error;
  ASSERT_TRUE(eventually([&] { return spawned.child->try_wait().has_value(); }));
  EXPECT_EQ(spawned.child->try_wait()->describe(), "exit code 3");

  spawned = spawn_child("/bin/sh", {"-c", "kill -9 $$"}, "/");
  ASSERT_TRUE(spawned.child);
  ASSERT_TRUE(eventually([&] { return spawned.child->try_wait().has_value(); }));
  // Asking an ended child to end only reports how it ended.
  EXPECT_EQ(spawned.child->terminate_and_wait(5s).describe(), "signal 9");
}

TEST(ChildProcess, TerminationIsGracefulFirst) {
  // A shell that turns SIGTERM into exit code 5 shows the signal arrived and was handled.
  auto spawned =
      spawn_child("/bin/sh", {"-c", "trap 'exit 5' TERM; while :; do sleep 0.05; done"}, "/");
  ASSERT_TRUE(spawned.child);
  std::this_thread::sleep_for(200ms);  // let the trap be set
  EXPECT_FALSE(spawned.child->try_wait().has_value());
  EXPECT_EQ(spawned.child->terminate_and_wait(5s).describe(), "exit code 5");
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  for (const auto& [program, folder] :
       {std::pair{"/nonexistent/program", "/"}, std::pair{"/bin/sh", "/nonexistent/folder"}}) {
    auto spawned = spawn_child(program, {"-c", "exit 0"}, folder);
    EXPECT_FALSE(spawned.child) << program << " in " << folder;
    EXPECT_EQ(spawned.error, "No such file or directory (os error 2)");
  }
}

TEST(ChildProcess, RunsInTheGivenFolderWhateverOursIs) {
  TempDir folder;
  // A relative path in the child lands in its folder; the arguments arrive unchanged.
  auto spawned = spawn_child(
      "/bin/sh", {"-c", R"(pwd -P > where; printf '%s|' "$@" > args)", "sh", "run", "-c", "a b"},
      folder.path());
  ASSERT_TRUE(spawned.child) << spawned.error;
  ASSERT_TRUE(eventually([&] { return spawned.child->try_wait().has_value(); }));
  EXPECT_EQ(spawned.child->try_wait()->describe(), "exit code 0");
  EXPECT_EQ(read_text(folder.path() / "where"),
            std::filesystem::canonical(folder.path()).string() + "\n");
  EXPECT_EQ(read_text(folder.path() / "args"), "run|-c|a b|");
  EXPECT_NE(std::filesystem::current_path(), std::filesystem::canonical(folder.path()));
}

// The end is heard once, on the child's own watch, when the child has ended: not when it
// merely closes its output, and without anyone asking try_wait.
TEST(ChildProcess, ItsEndIsHeardOnceWhenItHasEnded) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {{"ends", "sleep 0.2"},
                        {"closes its output first", "exec >&- 2>&-; sleep 0.4"}};
  for (const Case& c : cases) {
    std::mutex mutex;
    std::condition_variable heard;
    int calls = 0;
    std::string state_when_heard;
    std::atomic<int> pid{0};
    auto spawned = spawn_child("/bin/sh", {"-c", c.script}, "/", [&] {
      std::lock_guard lock(mutex);
      ++calls;
      state_when_heard = corvane::testing::process_state(pid);
      heard.notify_all();
    });
    ASSERT_TRUE(spawned.child) << spawned.error;
    pid = spawned.child->pid();
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(heard.wait_for(lock, 10s, [&] { return calls > 0; })) << c.name;
      EXPECT_EQ(state_when_heard, "Z") << c.name << ": heard before it ended";
    }
    ASSERT_TRUE(spawned.child->try_wait().has_value()) << c.name;
    EXPECT_EQ(spawned.child->try_wait()->describe(), "exit code 0") << c.name;
    spawned.child.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, 1) << c.name;
  }
}

// The watcher is tested with a stand-in for Corvane: a forked copy of this test process starts
// it and is then killed outright. The tunnel is this test's own child, so its exit status shows
// how it was ended; whatever the outcome, it is never left running.
class ShellTunnel {
 public:
  explicit ShellTunnel(const char* script) : pid_(::fork()) {
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ShellTunnel() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ShellTunnel(const ShellTunnel&) = delete;
  ShellTunnel& operator=(const ShellTunnel&) = delete;

  pid_t pid() const { return pid_; }
  bool running() { return !reap_within(0ms); }
  // How it ended, once it has; empty while it still runs after `limit`.
  std::optional<ExitStatus> reap_within(std::chrono::milliseconds limit) {
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
          }
          ended_ = WIFSIGNALED(status) ? ExitStatus{WTERMSIG(status), true}
                                       : ExitStatus{WEXITSTATUS(status), false};
          return true;
        },
        limit);
    return ended_;
  }

 private:
  pid_t pid_;
  std::optional<ExitStatus> ended_;
};

// Starts the watcher for `tunnel` in a forked copy of this process. That copy then waits to be
// killed or, with `release`, releases the watcher and exits.
pid_t start_owner(pid_t tunnel, std::chrono::milliseconds grace, bool release) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    linux_os::OrphanWatch watch;
    const int error = watch.start(tunnel, grace);
    if (release) {
      watch.release();
    }
    (void)!::write(ready[1], &error, sizeof error);
    if (!release) {
      ::pause();
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  int error = -1;
  EXPECT_EQ(::read(ready[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
  EXPECT_EQ(error, 0);
  ::close(ready[0]);
  return pid;
}

// Every live process, by pid, with its arguments.
std::vector<std::pair<int, std::vector<std::string>>> processes() {
  std::vector<std::pair<int, std::vector<std::string>>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::vector<std::string> args;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
      args.push_back(arg);
    }
    const std::string state = corvane::testing::process_state(std::stoi(pid));
    if (!state.empty() && state != "Z") {
      found.emplace_back(std::stoi(pid), std::move(args));
    }
  }
  return found;
}

// Live watcher processes for `tunnel` (the watcher names itself and the pid in its arguments).
std::vector<int> watchers_of(pid_t tunnel) {
  std::vector<int> pids;
  for (const auto& [pid, args] : processes()) {
    if (args.size() > 4 && args[3] == "corvane-orphan-watch" && args[4] == std::to_string(tunnel)) {
      pids.push_back(pid);
    }
  }
  return pids;
}

// True once `watcher` has gone `rounds` times through its wait after the TERM, told by the
// distinct `sleep` children it started (it starts none before the owner is gone).
bool waited_rounds(int watcher, std::size_t rounds) {
  std::set<int> sleeps;
  return eventually([&] {
    for (const auto& [pid, args] : processes()) {
      if (!args.empty() && args[0] == "sleep" && corvane::testing::parent_of(pid) == watcher) {
        sleeps.insert(pid);
      }
    }
    return sleeps.size() >= rounds;
  });
}

// The tunnel notes each TERM in a file and says when its trap is set. Given a grace that outlasts
// the test, the watcher leaves a tunnel that took the TERM alone until it ends by itself (here
// when the test lets it); a tunnel that shrugs the TERM off is killed once a short grace ran out.
TEST(OrphanWatch, EndsTheTunnelOfADeadOwnerGracefullyFirstThenByForce) {
  struct Case {
    const char* name;
    const char* on_term;  // the trap's body, after noting the TERM
    std::chrono::milliseconds grace;
    const char* ended;
  };
  const Case cases[] = {
      {"graceful", "while [ ! -e \"$D/go\" ]; do sleep 0.05; done; exit 5", 1h, "exit code 5"},
      {"forced", ":", 500ms, "signal 9"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string script = "D='" + dir.path().string() +
                               "'; trap 'echo term >> \"$D/termed\"; " + c.on_term +
                               "' TERM; : > \"$D/ready\"; while :; do sleep 0.05; done";
    ShellTunnel tunnel(script.c_str());
    const pid_t owner = start_owner(tunnel.pid(), c.grace, false);
    const auto watchers = watchers_of(tunnel.pid());
    ASSERT_EQ(watchers.size(), 1u) << c.name;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "ready"); }))
        << c.name;
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "termed"); }))
        << c.name << ": no TERM came";
    if (c.grace > 1min) {
      // Several rounds of the watcher's wait went by, and the tunnel still runs.
      EXPECT_TRUE(waited_rounds(watchers[0], 3)) << c.name << ": the watcher stopped waiting";
      EXPECT_TRUE(tunnel.running()) << c.name << ": forced while its grace lasted";
      std::ofstream(dir.path() / "go").put('\n');
    }
    const auto ended = tunnel.reap_within(10s);
    ASSERT_TRUE(ended) << c.name;
    EXPECT_EQ(ended->describe(), c.ended) << c.name;
    std::ifstream termed(dir.path() / "termed");
    const std::string notes{std::istreambuf_iterator<char>(termed), {}};
    EXPECT_EQ(notes, "term\n") << c.name << ": one TERM, before anything else";
    EXPECT_TRUE(eventually([&] { return watchers_of(tunnel.pid()).empty(); })) << c.name;
  }
}

TEST(OrphanWatch, AReleasedWatcherLeavesWithoutSignalling) {
  ShellTunnel tunnel("trap 'exit 5' TERM; while :; do sleep 0.05; done");
  const pid_t owner = start_owner(tunnel.pid(), 100ms, true);
  ::waitpid(owner, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return watchers_of(tunnel.pid()).empty(); }));
  std::this_thread::sleep_for(500ms);  // five grace periods
  EXPECT_TRUE(tunnel.running()) << "the released watcher signalled the tunnel";
}

}  // namespace
}  // namespace corvane::platform
