// Folders and files kept for the current user. They live under the user's profile, whose
// access list already admits only that user (and the system); new entries inherit it.
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/private_files.h"

namespace corvane::platform {

void create_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
}

namespace {

std::string last_error() {
  return system_error_text(static_cast<int>(GetLastError()));
}

std::string write_new_file(const std::filesystem::path& file, const std::string& text) {
  // CREATE_NEW: a file (or a link) already there is never written through.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::string error;
  size_t written = 0;
  while (written < text.size() && error.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1u << 30));
    DWORD done = 0;
    if (WriteFile(handle, text.data() + written, chunk, &done, nullptr) == 0) error = last_error();
    written += done;
  }
  if (error.empty() && FlushFileBuffers(handle) == 0) error = last_error();
  CloseHandle(handle);
  return error;
}

}  // namespace

std::string write_private_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path temporary = file;
  temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(temporary.c_str());  // an earlier run's, with the same process id
  std::string error = write_new_file(temporary, text);
  if (error.empty() && MoveFileExW(temporary.c_str(), file.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    error = last_error();
  }
  if (!error.empty()) DeleteFileW(temporary.c_str());
  return error;
}

}  // namespace corvane::platform
