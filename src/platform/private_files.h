#pragma once
// Folders and files only the current user may read.

#include <filesystem>
#include <string>

namespace corvane::platform {

// Creates the folder and its missing parents, readable by the current user only where the
// platform has such a notion; an existing folder of the user's own is narrowed the same way
// (not what it holds). Failures are ignored by design: later writes report them.
void create_private_dir(const std::filesystem::path& dir);

// Replaces the file's whole content, readable and writable by the current user only: written
// to a new temporary beside it (never through a link someone put there) and renamed over it,
// so a failure or a crash leaves the old content and no temporary. Linux refuses a folder that
// another user owns or may write in, naming it. Returns an empty string on success, else the
// failure's text (system_error_text for the system's own).
std::string write_private_file(const std::filesystem::path& file, const std::string& text);

}  // namespace corvane::platform
