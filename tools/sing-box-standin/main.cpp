// Stand-in for the sing-box tunnel program, for tests and development only. It takes the same
// command line, answers `version` as the release it plays, checks the document the way that
// release would refuse it (`check` stops there), opens the control interface the document asks
// for, logs "sing-box started (…s)" at level info as every release 1.10–1.13 does once it is up,
// and then runs until it is terminated, without touching the network.
//
// Knobs (environment):
//   CORVANE_STANDIN_VERSION=X.Y.Z     the release to play (default 1.10.7); any text is printed
//                                     as the version, one that is not X.Y.Z checks as 1.10
//   CORVANE_STANDIN_EXIT_AFTER_MS=N   exit by itself after N ms ...
//   CORVANE_STANDIN_EXIT_STATUS=S     ... with status S (default 0)
//   CORVANE_STANDIN_EXIT_SIGNAL=G     ... or by raising signal G (POSIX)
//   CORVANE_STANDIN_OUTPUT_MB=M       write M megabytes to stdout and stderr after starting
//   CORVANE_STANDIN_IGNORE_TERM=1     ignore SIGTERM/SIGINT (only SIGKILL ends it; POSIX)
//   CORVANE_STANDIN_READY_AFTER_MS=N  take N ms to start (the control interface answers meanwhile)
//   CORVANE_STANDIN_BLACKHOLE=1       start, but carry nothing: every URL test times out
//   CORVANE_STANDIN_UNREACHABLE=ADDR  the same for a document whose outbound dials ADDR only: a
//                                     server that never answers, while others work

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "control_api.h"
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

// Runs until ended. `started` is called once the start-up time (READY_AFTER_MS) has passed, unless
// the stand-in is told to exit before then.
int run_until_ended(const std::function<void()>& started) {
  const auto begun = std::chrono::steady_clock::now();
  const long exit_after = knob("CORVANE_STANDIN_EXIT_AFTER_MS", -1);
  const auto deadline = begun + std::chrono::milliseconds(exit_after);
  const auto ready_at =
      begun + std::chrono::milliseconds(knob("CORVANE_STANDIN_READY_AFTER_MS", 0));
  bool ready = false;
  auto step = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!ready && now >= ready_at && !(exit_after >= 0 && now >= deadline)) {
      ready = true;
      started();
    }
    auto wait = std::chrono::milliseconds(50);
    if (!ready) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(ready_at - now) +
                                std::chrono::milliseconds(1));
    }
    return wait;
  };
#ifndef _WIN32
  const bool ignore_term = knob("CORVANE_STANDIN_IGNORE_TERM", 0) != 0;
  const sigset_t set = ending_signals();
  for (;;) {
    const auto wait_ms = step().count();
    timespec wait{wait_ms / 1000, (wait_ms % 1000) * 1000L * 1000};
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
    std::this_thread::sleep_for(step());
  }
#endif
  return static_cast<int>(knob("CORVANE_STANDIN_EXIT_STATUS", 0));
}

// The level sing-box's log is set to lets info lines through (no level means trace).
bool logs_info(const nlohmann::json& log) {
  if (log.value("disabled", false)) {
    return false;
  }
  const std::string level = log.value("level", "trace");
  return level == "trace" || level == "debug" || level == "info";
}

// As log/format.go writes a line to a terminal or pipe: the level coloured, then the time since
// start as "[0000]", or with "timestamp" a time stamp before the level.
void log_line(const nlohmann::json& log, const char* colour, const char* level,
              const std::string& message) {
  const std::string coloured = std::string("\x1b[") + colour + "m" + level + "\x1b[0m";
  if (log.value("timestamp", false)) {
    std::cerr << "+0000 2025-01-01 00:00:00 " << coloured << " " << message << std::endl;
  } else {
    std::cerr << coloured << "[0000] " << message << std::endl;
  }
}

// The control interface the document asks for, if any; empty or sing-box's failure text.
std::string open_control(const nlohmann::json& document) {
  const auto experimental = document.value("experimental", nlohmann::json::object());
  if (!experimental.contains("clash_api")) {
    return "";
  }
  const auto& clash = experimental["clash_api"];
  corvane::standin::ControlOptions options;
  options.listen = clash.value("external_controller", "");
  options.secret = clash.value("secret", "");
  options.black_hole = knob("CORVANE_STANDIN_BLACKHOLE", 0) != 0;
  const char* unreachable = std::getenv("CORVANE_STANDIN_UNREACHABLE");
  for (const char* list : {"outbounds", "endpoints"}) {
    for (const auto& item : document.value(list, nlohmann::json::array())) {
      options.tags.insert(item.value("tag", ""));
      if (unreachable != nullptr && *unreachable != '\0' && item.is_object() &&
          item.value("server", "") == unreachable) {
        options.black_hole = true;
      }
    }
  }
  if (options.listen.empty()) {
    return "";
  }
  return corvane::standin::start_control_api(options);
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
  const auto document = nlohmann::json::parse(text.str());
  if (const std::string failed = open_control(document); !failed.empty()) {
    std::cerr << "FATAL[0000] start service: " << failed << "\n";
    return 1;
  }
  flood(knob("CORVANE_STANDIN_OUTPUT_MB", 0));
  const auto log = document.value("log", nlohmann::json::object());
  return run_until_ended([&log] {
    if (logs_info(log)) {
      log_line(log, "36", "INFO", "sing-box started (0.01s)");
    }
  });
}
