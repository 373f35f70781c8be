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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The rename is only durable once the folder entry itself reaches the disk.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& file) {
  FileRead result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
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

std::string replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                    const std::function<void()>& before_rename) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return last_error();
  }
  // O_CREAT keeps the mode of a leftover temp file; make sure it is ours alone.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    std::string error = last_error();
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  }
  ::close(fd);
  if (before_rename) {
    before_rename();
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    std::string error = last_error();
    ::unlink(temp.c_str());
    return error;
  }
  sync_folder(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
  return {};
}

std::optional<std::filesystem::path> move_aside(const std::filesystem::path& file) {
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
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvane::platform
