// Crash-safe replacement of a file in a folder of the user's own (Linux).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"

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

// The folder a file of ours is replaced in, opened once so every later step acts on the same
// folder. Another user who owns it, or may write in it, could put a link where the temporary
// goes or swap the file after us: such a folder is refused, by name. A group of the user's own
// (one member, as most systems make it) may write.
std::string open_own_folder(const std::filesystem::path& folder, int& dir) {
  dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return last_error();
  }
  struct stat info {};
  std::string error;
  if (::fstat(dir, &info) != 0) {
    error = last_error();
  } else if (info.st_uid != ::geteuid()) {
    error = "folder " + folder.string() + " belongs to another user (uid " +
            std::to_string(info.st_uid) + "), not to the current user";
  } else if ((info.st_mode & S_IWOTH) != 0 ||
             ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid())) {
    error = "folder " + folder.string() + " may be written by other users";
  }
  if (!error.empty()) {
    ::close(dir);
    dir = -1;
  }
  return error;
}

}  // namespace

std::string replace_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                    const std::function<void()>& before_rename) {
  const std::filesystem::path folder =
      file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  int dir = -1;
  if (std::string error = open_own_folder(folder, dir); !error.empty()) {
    return error;
  }
  const std::string name = file.filename().string();
  const std::string temp = name + ".tmp";
  // A new file, never one that is already there: a link planted under the temporary's name is
  // not followed, and a leftover of an interrupted write is replaced, not reused.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, temp.c_str(), kCreate, 0600);
  if (fd < 0 && errno == EEXIST && ::unlinkat(dir, temp.c_str(), 0) == 0) {
    fd = ::openat(dir, temp.c_str(), kCreate, 0600);
  }
  if (fd < 0) {
    std::string error = last_error();
    ::close(dir);
    return error;
  }
  // The umask may have narrowed the mode further, never widened it; set it exactly.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    std::string error = last_error();
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return error;
  }
  ::close(fd);
  if (before_rename) {
    before_rename();
  }
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    std::string error = last_error();
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(dir);
    return error;
  }
  // The rename is only durable once the folder entry itself reaches the disk.
  (void)::fsync(dir);
  ::close(dir);
  return {};
}

}  // namespace corvane::platform
