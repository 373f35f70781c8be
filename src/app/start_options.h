#pragma once
// The program's command line: `--version` prints the version and ends, `--hidden` starts with
// only the tray (how the session starts it at logon).

#include <span>
#include <string>

namespace corvane::app {

struct StartOptions {
  bool print_version = false;
  bool start_hidden = false;
  std::string error;  // set for an argument the program does not know; the program then ends
};

// `arguments` excludes the program's own name.
StartOptions parse_start_options(std::span<const std::string> arguments);

// "Corvane 1.0.0": the product name and the build's version.
std::string version_text();

}  // namespace corvane::app
