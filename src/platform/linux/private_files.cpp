// Folders and files that only the current user may read: the tunnel document names the
// server and its keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/private_files.h"

namespace corvane::platform {

namespace {

// A folder made by an earlier version or by hand may be open to everyone; take the group's and
// others' access away. Only the folder itself (what it holds keeps its modes), and only when it
// is ours: a folder someone else owns is theirs to set. Opened first so the mode is checked and
// changed on one and the same folder.
void narrow_to_owner(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    (void)::fchmod(fd, info.st_mode & 0700);
  }
  ::close(fd);
}

}  // namespace

void create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
    narrow_to_owner(dir);
  }
}

std::string write_private_file(const std::filesystem::path& file, const std::string& text) {
  return replace_file_atomically(file, text);
}

}  // namespace corvane::platform
