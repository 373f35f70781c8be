#include "platform/windows/pipe_owner.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/errors.h"

namespace corvane::platform::windows {

bool is_privileged_owner(PSID owner) {
  return owner != nullptr && IsValidSid(owner) &&
         (IsWellKnownSid(owner, WinLocalSystemSid) ||
          IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
}

std::string sid_text(PSID sid) {
  LPSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) {
    return "an unreadable owner";
  }
  std::string result(text);
  LocalFree(text);
  return result;
}

common::Done check_pipe_owner(HANDLE pipe, const PipeOwnerRule& trusted) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                       nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    return common::Failure{"cannot read who made the service's pipe: " +
                           system_error_text(static_cast<int>(status))};
  }
  const bool passes = trusted(owner);
  const std::string whose = sid_text(owner);
  LocalFree(descriptor);
  if (!passes) {
    return common::Failure{"the service's pipe was made by " + whose +
                           ", not by Corvane's service; it is not used"};
  }
  return common::done();
}

}  // namespace corvane::platform::windows
