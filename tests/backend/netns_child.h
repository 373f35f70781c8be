#pragma once
// Runs a piece of a test in a forked child inside a network namespace of its own (with its own
// sysfs, so /sys/class/net shows that namespace). Needs root; the answer says why it could not
// run otherwise, so the test can skip with that reason.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace corvane::testing {

struct NetnsOutcome {
  enum class Kind { Ran, Skipped, Failed } kind = Kind::Failed;
  std::string text;  // the body's result, the reason to skip, or what went wrong
};

// A body returns "ok:<result>", "skip:<reason>" or anything else as a failure text.
inline NetnsOutcome run_in_new_netns(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return {NetnsOutcome::Kind::Skipped, "needs root for a network namespace"};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {NetnsOutcome::Kind::Failed, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string answer;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      answer = "skip:cannot make a network namespace (unshare refused)";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      answer = "skip:cannot mount a sysfs for the new namespace";
    } else if (std::system("ip link set lo up") != 0) {
      answer = "skip:`ip` (iproute2) is missing or refused to bring loopback up";
    } else {
      answer = body();
    }
    ssize_t ignored = ::write(pipe_fds[1], answer.data(), answer.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (answer.rfind("ok:", 0) == 0) return {NetnsOutcome::Kind::Ran, answer.substr(3)};
  if (answer.rfind("skip:", 0) == 0) return {NetnsOutcome::Kind::Skipped, answer.substr(5)};
  return {NetnsOutcome::Kind::Failed, answer.empty() ? "the child said nothing" : answer};
}

}  // namespace corvane::testing
