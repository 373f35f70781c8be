// The system's own wording for an errno value, in the form users of this program see it.
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace corvane::platform {

std::string system_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not live in the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace corvane::platform
