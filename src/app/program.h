#pragma once
// The whole program from its command line to its exit code, the same on every system: the
// options, the one-copy claim, the data folder, the store, the manager, the window and the tray,
// taken down in a safe order. Each system's entry only says where its images and pages are.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/host.h"

namespace corvane::app {

struct ProgramParts {
  std::span<const std::uint8_t> icon_png;  // the 16 x 16 window and tray image
  // The interface's files by path; none where the program has no web view.
  std::function<std::optional<platform::ServedFile>(std::string_view path)> serve;
};

int run_program(int argc, char** argv, const ProgramParts& parts);

}  // namespace corvane::app
