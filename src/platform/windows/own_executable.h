#pragma once
// The running program's own path, asked with a first buffer of `first_size` characters that
// grows until the whole path fits (paths may be far longer than MAX_PATH).

#include <windows.h>

#include <filesystem>
#include <optional>

namespace corvane::platform::windows {

std::optional<std::filesystem::path> own_executable_path(DWORD first_size);

}  // namespace corvane::platform::windows
