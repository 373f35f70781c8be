#include "vpn/leftovers.h"

#include <string_view>
#include <system_error>

#include "vpn/sing_box_manager.h"

namespace corvane::vpn {
namespace {

// "<name>.tmp", or "<name>.tmp-<process id>" as Windows names them.
bool is_temporary(std::string_view name) {
  if (name.ends_with(".tmp")) {
    return true;
  }
  const auto mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark + 5 == name.size()) {
    return false;
  }
  for (const char c : name.substr(mark + 5)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<platform::FolderClaim> clear_leftovers(const std::filesystem::path& data_dir) {
  auto claim = platform::try_claim_folder(data_dir);
  if (!claim) {
    return nullptr;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    const bool folder =
        entry.symlink_status(ignored).type() == std::filesystem::file_type::directory;
    if (!folder && (name == kConfigFileName || is_temporary(name))) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  return claim;
}

}  // namespace corvane::vpn
