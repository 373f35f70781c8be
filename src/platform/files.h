#pragma once
// Whole-file reads and crash-safe replacement for small files the program keeps for the user.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

struct FileRead {
  std::optional<std::string> bytes;  // set when the file was read
  bool missing = false;              // true when there is no such file
  std::string error;                 // system_error_text otherwise
};

FileRead read_whole_file(const std::filesystem::path& file);

// Writes `bytes` to a temporary file beside `file` (current user only), flushes it to disk and
// renames it over `file`, so a crash leaves either the old or the new content, never a mix.
// `before_rename` lets tests stop the process at the worst moment. Returns an empty string on
// success, else the system's error text.
std::string replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                    const std::function<void()>& before_rename = {});

// Renames `file` to an unused "<name>.corrupt-<n>" beside it; the new path, or empty on failure.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& file);

}  // namespace corvane::platform
