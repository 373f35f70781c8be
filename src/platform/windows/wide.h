#pragma once
// The Win32 API speaks UTF-16; the rest of the program speaks UTF-8.

#include <string>
#include <string_view>

namespace corvane::platform::windows {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace corvane::platform::windows
