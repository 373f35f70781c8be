#pragma once
// A short-lived program run for what it prints, such as `sing-box version`: started, its
// standard output read up to a limit, and ended by force if it has not finished in time.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform {

struct ProgramOutput {
  std::string error;       // system_error_text when the program could not be started
  bool timed_out = false;  // still running at the deadline: it was killed
  std::string output;      // standard output, at most the limit (standard error is dropped)
};

// Blocking for at most `timeout`. The program gets no input and shows no window.
ProgramOutput run_for_output(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout, std::size_t limit);

}  // namespace corvane::platform
