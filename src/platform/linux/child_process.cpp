// Child processes on Linux: fork/exec with the output piped and drained and the end heard
// through a pidfd, graceful termination, and a watcher that ends the child should we die
// without ending it.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>
#include <utility>

#include "platform/errors.h"
#include "platform/linux/orphan_watch.h"
#include "platform/linux/spawn_thread.h"

namespace corvane::platform {

std::string ExitStatus::describe() const {
  return (signaled ? "signal " : "exit code ") + std::to_string(code);
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
  }
  fd = -1;
}

ExitStatus decode_wait_status(int status) {
  if (WIFSIGNALED(status)) {
    return {WTERMSIG(status), true};
  }
  return {WEXITSTATUS(status), false};
}

// One thread per child that reads everything the child writes (passing it on when asked), and hears
// the child's end through a pidfd (readable once the child has ended; waiting on it reaps nothing,
// so the pid stays ours until try_wait or terminate_and_wait reaps it). Without a pidfd (a
// kernel before 5.3) the end of the output stands for the child's end.
class ChildWatch {
 public:
  ChildWatch(int output_fd, int pid_fd, std::function<void()> on_end, OutputSink on_output)
      : fd_(output_fd),
        pid_fd_(pid_fd),
        on_end_(std::move(on_end)),
        on_output_(std::move(on_output)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      wake_[0] = wake_[1] = -1;
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~ChildWatch() {
    if (wake_[1] >= 0) {
      (void)::write(wake_[1], "x", 1);
    }
    thread_.join();
    close_fd(fd_);
    close_fd(pid_fd_);
    close_fd(wake_[0]);
    close_fd(wake_[1]);
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

 private:
  void ended() {
    if (on_end_) {
      on_end_();
    }
  }

  void loop() {
    char buffer[16384];
    // A negative descriptor is skipped by poll: each leaves the set once it is done with.
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}, {pid_fd_, POLLIN, 0}};
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (fds[0].revents != 0) {
        return;
      }
      if (fds[2].revents != 0) {
        fds[2].fd = -1;
        ended();
      }
      if (fds[1].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0 && on_output_) {
        on_output_(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        fds[1].fd = -1;
        if (on_output_) {
          on_output_({});
        }
        if (pid_fd_ < 0) {
          ended();
        }
      }
    }
  }

  int fd_;
  int pid_fd_;
  const std::function<void()> on_end_;
  const OutputSink on_output_;
  int wake_[2] = {-1, -1};
  std::thread thread_;  // last: it starts once everything above exists
};

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int output_fd, int pid_fd, linux_os::OrphanWatch watch,
             std::function<void()> on_end, OutputSink on_output)
      : pid_(pid),
        watch_(std::move(watch)),
        child_watch_(output_fd, pid_fd, std::move(on_end), std::move(on_output)) {}
  ~PosixChild() override {
    if (!ended_) {
      terminate_and_wait(std::chrono::milliseconds(0));
    }
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  std::optional<ExitStatus> try_wait() override {
    if (ended_) {
      return ended_;
    }
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      return std::nullopt;
    }
    return record_end(r == pid_ ? decode_wait_status(status) : ExitStatus{-1, false});
  }

  ExitStatus terminate_and_wait(std::chrono::milliseconds grace) override {
    if (try_wait()) {
      return *ended_;
    }
    // Only signalled while unreaped, so the pid cannot belong to anyone else yet.
    if (grace.count() > 0) {
      (void)::kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + grace;
      while (std::chrono::steady_clock::now() < deadline) {
        if (try_wait()) {
          return *ended_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    (void)::kill(pid_, SIGKILL);
    return blocking_wait();
  }

  int pid() const override { return pid_; }

 private:
  ExitStatus blocking_wait() {
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    return record_end(r == pid_ ? decode_wait_status(status) : ExitStatus{-1, false});
  }

  // Reaped (or no longer ours to wait for): the pid may be reused, so the watcher leaves now.
  ExitStatus record_end(ExitStatus status) {
    ended_ = status;
    watch_.release();
    return status;
  }

  pid_t pid_;
  std::optional<ExitStatus> ended_;
  linux_os::OrphanWatch watch_;
  ChildWatch child_watch_;
};

// Between fork and exec only async-signal-safe calls are allowed: other threads may have held
// locks at the moment of the fork.
[[noreturn]] void exec_child(const char* program, char* const* argv, const char* working_dir,
                             int output_fd, int report_fd, pid_t parent) {
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) {
    ::_exit(127);  // the parent is already gone
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  (void)::sigaction(SIGPIPE, &dfl, nullptr);
  if (::chdir(working_dir) != 0 || ::dup2(output_fd, STDOUT_FILENO) < 0 ||
      ::dup2(output_fd, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)::write(report_fd, &error, sizeof error);
    ::_exit(127);
  }
  ::execv(program, argv);
  const int error = errno;
  (void)::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Returns 0 when exec succeeded, else the child's errno (the child has been reaped then).
int await_exec(pid_t pid, int report_fd) {
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report_fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof error)) {
    return 0;  // closed on exec: it started
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return error;
}

struct ForkResult {
  pid_t pid = -1;
  int error = 0;
};

ForkResult fork_exec(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& working_dir, int output_fd) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& a : owned) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return {-1, errno};
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(owned[0].c_str(), argv.data(), working_dir.c_str(), output_fd, report[1], parent);
  }
  const int fork_error = errno;
  ::close(report[1]);
  ForkResult result{pid, pid < 0 ? fork_error : 0};
  if (pid > 0) {
    result.error = await_exec(pid, report[0]);
  }
  ::close(report[0]);
  return result;
}

}  // namespace

SpawnResult spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir, std::function<void()> on_end,
                        OutputSink on_output) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    return {nullptr, system_error_text(errno)};
  }
  ForkResult forked;
  linux_os::OrphanWatch watch;
  int watch_error = 0;
  int pid_fd = -1;
  linux_os::run_on_spawn_thread([&] {
    forked = fork_exec(program, args, working_dir, output[1]);
    if (forked.pid > 0 && forked.error == 0) {
      watch_error = watch.start(forked.pid);
      // Opened before anything could reap the child, so it names this child and no other.
      pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, forked.pid, 0));
    }
  });
  ::close(output[1]);
  if (forked.pid < 0 || forked.error != 0) {
    ::close(output[0]);
    return {nullptr, system_error_text(forked.error)};
  }
  // A child that is not let run is not reported as ended either.
  auto child = std::make_unique<PosixChild>(forked.pid, output[0], pid_fd, std::move(watch),
                                            watch_error == 0 ? std::move(on_end) : nullptr,
                                            std::move(on_output));
  if (watch_error != 0) {
    // A child that could outlive us unchecked is not let run at all.
    child->terminate_and_wait(std::chrono::milliseconds(0));
    return {nullptr, system_error_text(watch_error)};
  }
  return {std::move(child), {}};
}

}  // namespace corvane::platform
