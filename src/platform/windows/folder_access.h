#pragma once
// A folder's own access list, given as SDDL, replacing whatever it would inherit.

#include <filesystem>
#include <string>

namespace corvane::platform::windows {

// Empty, or why not.
std::string set_folder_access(const std::filesystem::path& dir, const wchar_t* sddl);

}  // namespace corvane::platform::windows
