#pragma once
// How a system error reaches the user: the operating system's own words and the code.

#include <string>

namespace corvane::platform {

// The operating system's message for an error code, followed by " (os error N)".
std::string system_error_text(int code);

}  // namespace corvane::platform
