/*
 * Reads a whole file into memory, and moves a damaged file out of the way under a numbered name.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"

namespace corvane::platform {

namespace {

std::string last_error() {
  return system_error_text(errno);
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& file) {
  FileRead result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // missing tells "no such file" apart from other open failures; error is filled in either way.
    result.missing = errno == ENOENT;
    result.error = last_error();
    return result;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A read failure returns no bytes at all, even if part of the file was already read.
    if (n < 0) {
      result.error = last_error();
      ::close(fd);
      return result;
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  result.bytes = std::move(bytes);
  return result;
}

std::optional<std::filesystem::path> move_aside(const std::filesystem::path& file) {
  // Tries .corrupt-1 through .corrupt-999 in turn, skipping any name that exists or cannot be
  // checked. For example, with file.corrupt-1 present, the file becomes file.corrupt-2.
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path target = file;
    target += ".corrupt-" + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists(target, ec) || ec) {
      continue;
    }
    if (::rename(file.c_str(), target.c_str()) == 0) {
      return target;
    }
    // A failed rename ends the search; no later name is tried.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
