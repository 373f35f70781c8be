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
  int exit_code = -1;      // how it ended by itself (-1 when killed or not known)
  std::string output;      // standard output (and error, when asked for), at most the limit
};

// What becomes of the program's standard error.
enum class ErrorStream { Dropped, Kept };

// Blocking for at most `timeout`. The program gets no input and shows no window. With
// ErrorStream::Kept its standard error is read with its output, in the order written.
ProgramOutput run_for_output(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout, std::size_t limit,
                             ErrorStream errors = ErrorStream::Dropped);

}  // namespace corvane::platform
