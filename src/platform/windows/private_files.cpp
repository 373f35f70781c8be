// Folders and files kept for the current user. They live under the user's profile, whose
// access list already admits only that user (and the system); new entries inherit it.
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/errors.h"
#include "platform/private_files.h"

namespace corvane::platform {

void create_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
}

std::string write_private_file(const std::filesystem::path& file, const std::string& text) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return system_error_text(static_cast<int>(GetLastError()));
  std::string error;
  size_t written = 0;
  while (written < text.size() && error.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1u << 30));
    DWORD done = 0;
    if (WriteFile(handle, text.data() + written, chunk, &done, nullptr) == 0) {
      error = system_error_text(static_cast<int>(GetLastError()));
    }
    written += done;
  }
  CloseHandle(handle);
  return error;
}

}  // namespace corvane::platform
