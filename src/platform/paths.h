#pragma once
// Where things live on this machine: the per-user data folder, the program's own location, the
// tunnel program's candidates, and how a path is shown to the user. One implementation per
// platform.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// The per-user roaming data folder (Windows: RoamingAppData; Linux: $XDG_CONFIG_HOME or
// ~/.config). Empty when the system cannot tell.
std::optional<std::filesystem::path> roaming_data_dir();

// Full path of the running executable. Empty when the system cannot tell.
std::optional<std::filesystem::path> own_executable();

// The tunnel program's candidate locations in search order, for a given program folder.
std::vector<std::filesystem::path> tunnel_program_candidates(
    const std::filesystem::path& program_dir);

// The path as the platform displays it (backslashes on Windows).
std::string display_path(const std::filesystem::path& path);

}  // namespace corvane::platform
