#pragma once
// "Launch on startup": an entry the user's session reads at logon that starts the program with
// its window hidden (Linux: the user's XDG autostart folder; Windows: the current user's Run
// key). One implementation per platform.

#include <filesystem>
#include <string>

namespace corvane::platform {

// Writes the entry that starts `program` with `--hidden`, or removes it (an entry already
// absent is no failure). Returns an empty string, or why the change failed.
std::string set_launch_on_startup(bool enabled, const std::filesystem::path& program);

}  // namespace corvane::platform
