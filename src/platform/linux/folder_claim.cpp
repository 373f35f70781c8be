// flock on a file in the folder: one open file description holds it, and the kernel lets it go
// with the last descriptor. Close-on-exec, so no child keeps it after we are gone.
#include "platform/folder_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

class LockedFile final : public FolderClaim {
 public:
  explicit LockedFile(int fd) : fd_(fd) {}
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FolderClaim> try_claim_folder(const std::filesystem::path& folder) {
  const auto file = folder / "corvane.claim";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<LockedFile>(fd);
}

}  // namespace corvane::platform
