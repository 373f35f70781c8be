// Short-lived programs on Linux: posix_spawn with standard output piped, a poll()ed deadline.
#include "platform/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/errors.h"

extern char** environ;

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until end of file, the limit or the deadline; true when the deadline came first.
bool read_until(int fd, Clock::time_point deadline, std::size_t limit, std::string& output) {
  char buffer[4096];
  for (;;) {
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return ready == 0;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    output.append(buffer, std::min(static_cast<std::size_t>(n), limit - output.size()));
    if (output.size() >= limit) {
      return false;
    }
  }
}

// The child leads a process group of its own: whatever it started (a wrapper script's
// commands) ends with it. Called while the leader is not yet reaped, so its id still names
// that group and no other.
void kill_group(pid_t pid) {
  (void)::kill(-pid, SIGKILL);
}

// Waits for the child until the deadline, then kills its group; always reaps. True if it was
// killed. `exit_code` gets the status of a child that ended by itself.
bool reap_by(pid_t pid, Clock::time_point deadline, int& exit_code) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    if (r < 0 && errno != EINTR) {
      return false;
    }
    if (Clock::now() >= deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_group(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

ProgramOutput run_for_output(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout, std::size_t limit,
                             ErrorStream errors) {
  ProgramOutput result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.error = system_error_text(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (errors == ErrorStream::Kept) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The caller's blocked signals and ignored SIGPIPE are not the child's business.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& arg : owned) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawn(&pid, owned[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (spawn_error != 0) {
    ::close(out[0]);
    result.error = system_error_text(spawn_error);
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  const bool late = read_until(out[0], deadline, limit, result.output);
  ::close(out[0]);
  if (late) {
    // The output is still open: the child, or something it started, has not ended in time.
    kill_group(pid);
  }
  result.timed_out = reap_by(pid, late ? Clock::now() : deadline, result.exit_code) || late;
  return result;
}

}  // namespace corvane::platform
