#include "platform/linux/peer_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace corvane::platform {
namespace {

struct Account {
  std::string name;
  gid_t group = 0;
};

std::optional<Account> account_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return Account{entry.pw_name, entry.pw_gid};
}

std::optional<gid_t> group_id(const std::string& name) {
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return entry.gr_gid;
}

bool member_of(const Account& account, gid_t wanted) {
  int count = 64;
  std::vector<gid_t> groups(count);
  while (::getgrouplist(account.name.c_str(), account.group, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) {
      return false;  // the system could not tell
    }
    groups.resize(count);
  }
  groups.resize(count);
  for (const gid_t gid : groups) {
    if (gid == wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string peer_refusal(int fd, const std::string& group) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return "Corvane's service refused a peer it could not identify";
  }
  if (credentials.uid == 0) {
    return "";
  }
  const auto account = account_of(credentials.uid);
  const std::string who = account ? account->name : "#" + std::to_string(credentials.uid);
  std::string refusal =
      "Corvane's service refused user " + who + ": not a member of the group " + group;
  const auto wanted = group_id(group);
  if (!account || !wanted) {
    return refusal;
  }
  return member_of(*account, *wanted) ? "" : refusal;
}

}  // namespace corvane::platform
