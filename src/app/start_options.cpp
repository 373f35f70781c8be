#include "app/start_options.h"

#include "app/identity.h"

namespace corvane::app {

StartOptions parse_start_options(std::span<const std::string> arguments) {
  StartOptions options;
  for (const auto& argument : arguments) {
    if (argument == "--version") {
      options.print_version = true;
    } else if (argument == "--hidden") {
      options.start_hidden = true;
    } else {
      options.error = "unknown option: " + argument;
      return options;
    }
  }
  return options;
}

std::string version_text() {
  return std::string(kProductName) + " " + std::string(kVersion);
}

}  // namespace corvane::app
