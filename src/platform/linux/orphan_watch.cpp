#include "platform/linux/orphan_watch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace corvane::platform::linux_os {
namespace {

// $1 is the child's pid, $2 the grace in tenths of a second. "stop" on the input means the child
// was reaped by us; anything else (the end of the input) means we are gone. It stops polling as
// soon as the child is gone, and never signals a pid after it was seen gone.
constexpr const char* kScript =
    "read -r word; [ \"$word\" = stop ] && exit 0; "
    "kill -TERM \"$1\" || exit 0; n=0; "
    "while kill -0 \"$1\"; do "
    "[ \"$n\" -ge \"$2\" ] && { kill -KILL \"$1\"; exit 0; }; sleep 0.1; n=$((n + 1)); "
    "done";

constexpr const char* kShell = "/bin/sh";

// Every descriptor above the standard three goes at exec: the watcher must hold nothing of ours
// open (least of all another child's output pipe or another watcher's socket).
void close_on_exec_from_3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    return;
  }
  rlimit limit{};
  const rlim_t top =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
  for (int fd = 3; fd < static_cast<int>(top); ++fd) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// In the watcher, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_watcher(int input, int report, char* const* argv, char* const* envp) {
  (void)::setsid();
  (void)::chdir("/");
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    (void)::sigaction(sig, &dfl, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and gaps
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (::dup2(input, STDIN_FILENO) < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
      ::dup2(null, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)::write(report, &error, sizeof error);
    ::_exit(127);
  }
  close_on_exec_from_3();
  ::execve(kShell, argv, envp);
  const int error = errno;
  (void)::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

int OrphanWatch::start(pid_t child, std::chrono::milliseconds grace) {
  std::string pid = std::to_string(child);
  std::string tenths = std::to_string(grace.count() / 100);
  std::string name = "corvane-orphan-watch";
  std::string script = kScript;
  std::string shell = kShell;
  std::string dash_c = "-c";
  char* argv[] = {shell.data(), dash_c.data(), script.data(), name.data(),
                  pid.data(),   tenths.data(), nullptr};
  // Its own PATH (for sleep): nothing of our environment reaches the script.
  std::string path = "PATH=/usr/bin:/bin";
  char* envp[] = {path.data(), nullptr};

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return errno;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return error;
  }
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t watcher = ::fork();
    if (watcher == 0) {
      exec_watcher(ends[1], report[1], argv, envp);
    }
    if (watcher < 0) {
      const int error = errno;
      (void)::write(report[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  const int fork_error = errno;
  ::close(ends[1]);
  ::close(report[1]);
  int error = middle < 0 ? fork_error : 0;
  if (middle > 0) {
    // Ends when the watcher has started its shell and the intermediate has exited: both copies
    // of the write end are gone then.
    int reported = 0;
    ssize_t n = 0;
    do {
      n = ::read(report[0], &reported, sizeof reported);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof reported)) {
      error = reported;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  if (error != 0) {
    ::close(ends[0]);
    return error;
  }
  fd_ = ends[0];
  return 0;
}

void OrphanWatch::release() {
  if (fd_ < 0) {
    return;
  }
  // MSG_NOSIGNAL: a watcher that was killed must not take us down with SIGPIPE.
  (void)::send(fd_, "stop\n", 5, MSG_NOSIGNAL);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace corvane::platform::linux_os
