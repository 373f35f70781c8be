/*
 * Linux console input and output: program arguments without the program's name, plain lines on
 * stdout, and errors and notices on stderr behind a "corvane: " prefix.
 */
#include "platform/console.h"

#include <cstdio>

namespace corvane::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc <= 1) {
    return {};
  }
  return {argv + 1, argv + argc};
}

void print_line(std::string_view text) {
  // "%.*s" prints exactly size() bytes, since a string_view need not end in a NUL.
  std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
}

void show_error(std::string_view text) {
  std::fprintf(stderr, "corvane: %.*s\n", static_cast<int>(text.size()), text.data());
}

void show_notice(std::string_view text) {
  // Notices take the same stderr path as errors.
  show_error(text);
}

}  // namespace corvane::platform
