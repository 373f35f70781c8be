// A folder's access list from SDDL, protected from what its parent would pass down.

#include "platform/windows/folder_access.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "platform/errors.h"

namespace corvane::platform::windows {

std::string set_folder_access(const std::filesystem::path& dir, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                           nullptr) == 0) {
    return "cannot build the access list: " + system_error_text(static_cast<int>(GetLastError()));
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

}  // namespace corvane::platform::windows
