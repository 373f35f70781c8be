// Where the Windows service listens and keeps its state, and that folder's access list: the
// tunnel documents hold the user's keys, so only the service's own account (LocalSystem) and
// the administrators may enter it, whatever %ProgramData% would have it inherit.

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>

#include <system_error>

#include "platform/service_host.h"
#include "platform/service_link.h"
#include "platform/windows/folder_access.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/service_identity.h"

namespace corvane::platform {
namespace {

// Protected (nothing inherited), inherited by what the folder holds: SYSTEM and
// Administrators full control, nobody else.
constexpr wchar_t kStateDirAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace

service::ServiceDefaults service_defaults() {
  const auto program_data = windows::known_folder(FOLDERID_ProgramData);
  return service::ServiceDefaults{
      service_socket_path(),
      program_data.value_or(std::filesystem::path(L"C:\\ProgramData")) / L"Corvane" / L"Service",
      windows::kServiceGroup};
}

std::string prepare_service_state_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return "cannot create " + dir.string() + ": " + ec.message();
  }
  return windows::set_folder_access(dir, kStateDirAccess);
}

}  // namespace corvane::platform
