#pragma once
// Runs a program of this build with a given standard input and environment, for tests of the
// tools as a user runs them.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::testing {

struct Ran {
  int status = -1;  // exit status, or -1
  std::string out;
  std::string err;
};

// Blocking; the input is written whole, then closed.
inline Ran run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const std::vector<std::string>& env = {}) {
  std::string in_path = "/tmp/corvane-run-XXXXXX";
  const int in_fd = ::mkstemp(in_path.data());
  (void)!::write(in_fd, input.data(), input.size());
  ::close(in_fd);
  std::string out_path = in_path + ".out";
  std::string err_path = in_path + ".err";
  std::string command;
  for (const auto& e : env) command += e + " ";
  command += "'" + program + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " < '" + in_path + "' > '" + out_path + "' 2> '" + err_path + "'";
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c): test-only
  auto slurp = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
      std::fclose(f);
    }
    std::remove(path.c_str());
    return text;
  };
  Ran ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out_path), slurp(err_path)};
  std::remove(in_path.c_str());
  return ran;
}

}  // namespace corvane::testing
