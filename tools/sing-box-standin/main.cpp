// Stand-in for the sing-box tunnel program, for tests and development only. It takes the same
// command line, answers `version` as the release it plays, checks the document the way that
// release would refuse it, and then runs until it is terminated, without touching the network.
//
// Knobs (environment):
//   CORVANE_STANDIN_VERSION=X.Y.Z     the release to play (default 1.10.7); any text is printed
//                                     as the version, one that is not X.Y.Z checks as 1.10
//   CORVANE_STANDIN_EXIT_AFTER_MS=N   exit by itself after N ms ...
//   CORVANE_STANDIN_EXIT_STATUS=S     ... with status S (default 0)
//   CORVANE_STANDIN_EXIT_SIGNAL=G     ... or by raising signal G (POSIX)
//   CORVANE_STANDIN_OUTPUT_MB=M       write M megabytes to stdout and stderr after starting
//   CORVANE_STANDIN_IGNORE_TERM=1     ignore SIGTERM/SIGINT (only SIGKILL ends it; POSIX)

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "document_check.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

long knob(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

int usage() {
  std::cerr << "usage: sing-box run|check -c FILE, or sing-box version\n";
  return 1;
}

std::string version_text() {
  const char* value = std::getenv("CORVANE_STANDIN_VERSION");
  return value != nullptr && *value != '\0' ? value : "1.10.7";
}

// The lines sing-box prints for `version`; the first is what a caller reads.
int print_version() {
  std::cout << "sing-box version " << version_text() << "\n\n"
            << "Environment: go1.23.4 linux/amd64\n"
            << "Tags: with_gvisor,with_quic,with_dhcp,with_wireguard,with_utls,with_clash_api\n"
            << "Revision: stand-in\n"
            << "CGO: disabled\n";
  return 0;
}

void flood(long megabytes) {
  const std::string chunk(std::size_t{64} * 1024, 'x');
  for (long i = 0; i < megabytes * 16; ++i) {
    std::cout << chunk << std::flush;
    std::cerr << chunk << std::flush;
  }
}

#ifndef _WIN32
// Blocks the ending signals so they can be waited for: SIGTERM ends the run at once.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
#endif

int run_until_ended() {
  const long exit_after = knob("CORVANE_STANDIN_EXIT_AFTER_MS", -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(exit_after);
#ifndef _WIN32
  const bool ignore_term = knob("CORVANE_STANDIN_IGNORE_TERM", 0) != 0;
  const sigset_t set = ending_signals();
  for (;;) {
    timespec wait{0, 50L * 1000 * 1000};
    const int sig = sigtimedwait(&set, nullptr, &wait);
    if (sig > 0 && !ignore_term) {
      return 0;
    }
    if (exit_after >= 0 && std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
  if (const long sig = knob("CORVANE_STANDIN_EXIT_SIGNAL", 0); sig > 0) {
    signal(static_cast<int>(sig), SIG_DFL);
    raise(static_cast<int>(sig));
  }
#else
  while (exit_after < 0 || std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
#endif
  return static_cast<int>(knob("CORVANE_STANDIN_EXIT_STATUS", 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "version") {
    return print_version();
  }
  if (argc != 4 || std::string(argv[2]) != "-c") {
    return usage();
  }
  const std::string mode = argv[1];
  if (mode != "run" && mode != "check") {
    return usage();
  }
#ifndef _WIN32
  // Blocked before anything else, so a SIGTERM that arrives early is not lost.
  const sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
#endif
  const std::string path = argv[3];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "FATAL[0000] read config at " << path << ": open " << path
              << ": no such file or directory\n";
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  corvane::standin::Release release;
  (void)corvane::standin::parse_release(version_text(), release);
  if (const auto fault = corvane::standin::check_document(text.str(), release);
      !fault.text.empty()) {
    if (!fault.error_line.empty()) {
      std::cerr << "ERROR[0000] " << fault.error_line << "\n";
    }
    std::cerr << "FATAL[0000] " << (fault.at_decode ? "decode config at " + path + ": " : "")
              << (fault.at_decode || mode == "check" ? "" : "start service: ") << fault.text
              << "\n";
    return 1;
  }
  if (mode == "check") {
    return 0;
  }
  std::cout << "INFO[0000] sing-box stand-in started" << std::endl;
  flood(knob("CORVANE_STANDIN_OUTPUT_MB", 0));
  return run_until_ended();
}
