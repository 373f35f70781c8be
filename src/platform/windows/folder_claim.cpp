// A file in the folder opened with no sharing: a second open fails until the handle closes,
// which the system does when the process ends.
#include "platform/folder_claim.h"

#include <windows.h>

namespace corvane::platform {

namespace {

class OpenFile final : public FolderClaim {
 public:
  explicit OpenFile(HANDLE handle) : handle_(handle) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FolderClaim> try_claim_folder(const std::filesystem::path& folder) {
  const auto file = folder / L"corvane.claim";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<OpenFile>(handle);
}

}  // namespace corvane::platform
