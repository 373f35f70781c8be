// Windows: the service listens on a named pipe; the window trusts it only when the pipe is
// owned by LocalSystem or the Administrators group (platform/windows/pipe_owner.h).

#include "platform/service_link.h"

#include <string>

#include "platform/windows/pipe_link.h"
#include "platform/windows/service_identity.h"

namespace corvane::platform {

std::filesystem::path service_socket_path() {
  const wchar_t* variable = L"CORVANE_SERVICE_SOCKET";
  const DWORD needed = GetEnvironmentVariableW(variable, nullptr, 0);
  if (needed <= 1) {
    return windows::kServicePipe;
  }
  std::wstring chosen(needed, L'\0');
  chosen.resize(GetEnvironmentVariableW(variable, chosen.data(), needed));
  return chosen.empty() ? std::filesystem::path(windows::kServicePipe)
                        : std::filesystem::path(chosen);
}

common::Outcome<std::unique_ptr<ServiceLink>> open_service_link(
    const std::filesystem::path& socket) {
  return windows::open_pipe_link(socket.native(), windows::is_privileged_owner);
}

}  // namespace corvane::platform
