// Who is at the other end of the service's pipe: the client process's token, checked for
// LocalSystem, for Administrators (CheckTokenMembership counts the group only in an elevated
// token: UAC's filtered token carries it for denying alone) and for the local group the
// installer makes. The token is the process's own, found by its id while the client is connected.

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/handle.h"
#include "platform/windows/pipe_server.h"
#include "platform/windows/wide.h"

namespace corvane::platform::windows {
namespace {

// The token in the form CheckTokenMembership takes (an impersonation token).
Handle client_token(HANDLE pipe) {
  ULONG pid = 0;
  if (GetNamedPipeClientProcessId(pipe, &pid) == 0) {
    return {};
  }
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  HANDLE primary = nullptr;
  if (!process || OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &primary) == 0) {
    return {};
  }
  const Handle owned_primary(primary);
  HANDLE identification = nullptr;
  if (DuplicateToken(primary, SecurityIdentification, &identification) == 0) {
    return {};
  }
  return Handle(identification);
}

bool member(HANDLE token, PSID sid) {
  BOOL is = FALSE;
  return CheckTokenMembership(token, sid, &is) != 0 && is != FALSE;
}

bool well_known_member(HANDLE token, WELL_KNOWN_SID_TYPE type) {
  std::vector<std::byte> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  return CreateWellKnownSid(type, nullptr, sid.data(), &size) != 0 && member(token, sid.data());
}

// The local group's SID, or nothing when there is no group by that name.
std::vector<std::byte> group_sid(const std::string& group) {
  const std::wstring name = to_wide(group);
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use{};
  LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) {
    return {};
  }
  std::vector<std::byte> sid(sid_size);
  std::wstring domain(domain_size, L'\0');
  if (LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain.data(), &domain_size,
                         &use) == 0 ||
      (use != SidTypeAlias && use != SidTypeGroup && use != SidTypeWellKnownGroup)) {
    return {};  // a user (or anything else) by that name is no group to trust
  }
  return sid;
}

std::string user_name(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (size == 0 || GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == 0) {
    return "(unknown)";
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) == 0) {
    return "(unknown)";
  }
  return to_utf8(std::wstring(name, name_size));
}

}  // namespace

std::string token_peer_refusal(HANDLE pipe, const std::string& group) {
  const Handle token = client_token(pipe);
  if (!token) {
    return "Corvane's service refused a peer it could not identify";
  }
  if (well_known_member(token.get(), WinLocalSystemSid) ||
      well_known_member(token.get(), WinBuiltinAdministratorsSid)) {
    return "";
  }
  const auto wanted = group_sid(group);
  if (!wanted.empty() && member(token.get(), const_cast<std::byte*>(wanted.data()))) {
    return "";
  }
  return "Corvane's service refused user " + user_name(token.get()) +
         ": not a member of the group " + group;
}

}  // namespace corvane::platform::windows
