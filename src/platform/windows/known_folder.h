#pragma once
// The shell's known folders, asked by identifier.

#include <windows.h>

#include <filesystem>
#include <optional>

namespace corvane::platform::windows {

// The folder's current location, or empty when the shell does not know it.
std::optional<std::filesystem::path> known_folder(const GUID& id);

}  // namespace corvane::platform::windows
