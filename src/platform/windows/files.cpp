// Whole-file reads and crash-safe replacement on Windows: a temporary file beside the target,
// flushed to disk, then MoveFileExW over the old one.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/windows/handle.h"

namespace corvane::platform {
namespace {

using windows::Handle;

std::string last_error() {
  return system_error_text(static_cast<int>(GetLastError()));
}

std::string write_and_flush(const std::filesystem::path& file, std::string_view bytes) {
  // A new file, never one already there: a link planted under the temporary's name is removed
  // (the link, not what it names), not written through.
  DeleteFileW(file.c_str());
  Handle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return last_error();
  size_t written = 0;
  while (written < bytes.size()) {
    const auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (WriteFile(out.get(), bytes.data() + written, chunk, &done, nullptr) == 0) {
      return last_error();
    }
    written += done;
  }
  if (FlushFileBuffers(out.get()) == 0) return last_error();
  return {};
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& file) {
  FileRead read;
  Handle in(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) {
    const DWORD code = GetLastError();
    read.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    if (!read.missing) read.error = system_error_text(static_cast<int>(code));
    return read;
  }
  std::string bytes;
  char buffer[16384];
  DWORD got = 0;
  while (ReadFile(in.get(), buffer, sizeof(buffer), &got, nullptr) != 0 && got > 0) {
    bytes.append(buffer, got);
  }
  read.bytes = std::move(bytes);
  return read;
}

std::string replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                    const std::function<void()>& before_rename) {
  std::filesystem::path temporary = file;
  temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId());
  if (std::string error = write_and_flush(temporary, bytes); !error.empty()) {
    DeleteFileW(temporary.c_str());
    return error;
  }
  if (before_rename) before_rename();
  if (MoveFileExW(temporary.c_str(), file.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    std::string error = last_error();
    DeleteFileW(temporary.c_str());
    return error;
  }
  return {};
}

std::optional<std::filesystem::path> move_aside(const std::filesystem::path& file) {
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = file;
    aside += L".corrupt-" + std::to_wstring(n);
    if (MoveFileExW(file.c_str(), aside.c_str(), 0) != 0) return aside;
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
