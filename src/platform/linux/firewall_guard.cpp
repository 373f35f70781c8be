// The kill switch on Linux: the window program may not hold CAP_NET_ADMIN, so the firewall work
// is done by corvane-guard, which carries that capability. It is started with an argument
// list (never through a shell) and answers with its exit code and a reason on stderr.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/paths.h"

extern char** environ;  // NOLINT: POSIX

namespace corvane::platform {

namespace {

constexpr const char* kGuardName = "corvane-guard";
constexpr int kGuardBadArgument = 2;

struct GuardRun {
  int exit_code = -1;
  std::string error_output;
  std::string spawn_error;
};

std::filesystem::path guard_path() {
  const auto own = own_executable();
  const std::filesystem::path folder = own && own->has_parent_path() ? own->parent_path() : ".";
  std::filesystem::path beside = folder / kGuardName;
  std::error_code ignored;
  if (std::filesystem::exists(beside, ignored)) {
    return beside;
  }
  // The package's helper folder, then a hand-made install.
  for (const char* folder : {"/usr/lib/corvane", "/opt/corvane"}) {
    std::filesystem::path installed = std::filesystem::path(folder) / kGuardName;
    if (std::filesystem::exists(installed, ignored)) {
      return installed;
    }
  }
  return beside;
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  const std::string prefix = std::string(kGuardName) + ": ";
  if (line.rfind(prefix, 0) == 0) {
    line.erase(0, prefix.size());
  }
  return line;
}

GuardRun run_guard(const std::filesystem::path& program, const std::vector<std::string>& args) {
  GuardRun run;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    run.spawn_error = system_error_text(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (rc != 0) {
    close(pipe_ends[0]);
    run.spawn_error = system_error_text(rc);
    return run;
  }
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      break;
    }
    if (run.error_output.size() < 4096) {
      run.error_output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class GuardFirewall final : public Firewall {
 public:
  std::string apply(const std::vector<FirewallPermit>& permits) override {
    std::vector<std::string> args{"apply"};
    for (const FirewallPermit& permit : permits) {
      args.insert(args.end(), {"--server", permit.address, "--port", std::to_string(permit.port)});
    }
    args.insert(args.end(), {"--interface", "Corvane"});
    return call(args);
  }
  std::string lift() override { return call({"lift"}); }
  // corvane-boot-block.service applies the block at boot from the stored setting.
  std::string hold_from_boot(bool) override { return ""; }

 private:
  static std::string call(const std::vector<std::string>& args) {
    const std::filesystem::path program = guard_path();
    const std::string shown = display_path(program);
    const std::string way_out = " Or turn the kill switch off in Settings to connect without it.";
    std::error_code ignored;
    if (!std::filesystem::exists(program, ignored)) {
      return "kill switch unavailable: corvane-guard not found at " + shown +
             ". Install it beside Corvane." + way_out;
    }
    const GuardRun run = run_guard(program, args);
    if (!run.spawn_error.empty()) {
      return "kill switch unavailable: cannot start " + shown + ": " + run.spawn_error + "." +
             way_out;
    }
    if (run.exit_code == 0) {
      return "";
    }
    const std::string reason = first_line(run.error_output);
    if (run.exit_code == kGuardBadArgument) {
      return "kill switch refused the request: " + reason;
    }
    return "kill switch could not change the firewall: " + reason + ". " + shown +
           " needs CAP_NET_ADMIN, which the Corvane service (corvane.service) runs it with." +
           way_out;
  }
};

}  // namespace

std::unique_ptr<Firewall> system_firewall() {
  return std::make_unique<GuardFirewall>();
}

}  // namespace corvane::platform
