#pragma once
// Where things live on this machine: the per-user data folder, the program's own location, and
// how a path and a system error are shown to the user. One implementation per platform.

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

// The operating system's message for an error code, followed by " (os error N)".
std::string system_error_text(int code);

// Creates the folder and its missing parents, readable by the current user only where the
// platform has such a notion; an existing folder of the user's own is narrowed the same way
// (not what it holds). Failures are ignored by design: later writes report them.
void create_private_dir(const std::filesystem::path& dir);

// Replaces the file's whole content, readable and writable by the current user only.
// Returns an empty string on success, else system_error_text of the failure.
std::string write_private_file(const std::filesystem::path& file, const std::string& text);

}  // namespace corvane::platform
