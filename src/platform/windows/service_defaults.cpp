// Where the Windows service listens and keeps its state, and that folder's access list: the
// tunnel documents hold the user's keys, so only the service's own account (LocalSystem) and
// the administrators may enter it, whatever %ProgramData% would have it inherit.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>

#include <system_error>

#include "platform/errors.h"
#include "platform/service_host.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/service_identity.h"

namespace corvane::platform {
namespace {

// Protected (nothing inherited), inherited by what the folder holds: SYSTEM and
// Administrators full control, nobody else.
constexpr wchar_t kStateDirAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

std::filesystem::path pipe_name() {
  wchar_t named[512];
  const DWORD length = GetEnvironmentVariableW(L"CORVANE_SERVICE_SOCKET", named, 512);
  if (length > 0 && length < 512) {
    return std::filesystem::path(std::wstring(named, length));
  }
  return std::filesystem::path(windows::kServicePipe);
}

}  // namespace

service::ServiceDefaults service_defaults() {
  const auto program_data = windows::known_folder(FOLDERID_ProgramData);
  return service::ServiceDefaults{
      pipe_name(),
      program_data.value_or(std::filesystem::path(L"C:\\ProgramData")) / L"Corvane" / L"Service",
      windows::kServiceGroup};
}

std::string prepare_service_state_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return "cannot create " + dir.string() + ": " + ec.message();
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kStateDirAccess, SDDL_REVISION_1,
                                                           &descriptor, nullptr) == 0) {
    return "cannot build the state folder's access list: " +
           system_error_text(static_cast<int>(GetLastError()));
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring path = dir.wstring();
  const DWORD status = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (status != ERROR_SUCCESS) {
    return "cannot narrow the access to " + dir.string() + ": " +
           system_error_text(static_cast<int>(status));
  }
  return "";
}

}  // namespace corvane::platform
