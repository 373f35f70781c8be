// Host names to addresses for the kill switch, through the system resolver (Winsock).

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/paths.h"

namespace corvane::platform {

namespace {

std::string unbracket(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

int start_winsock() {
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

}  // namespace

ResolvedHost resolve_host(const std::string& host) {
  const std::string name = unbracket(host);
  if (const int rc = start_winsock(); rc != 0) {
    return {{}, "cannot resolve " + name + ": " + system_error_text(rc)};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    return {{}, "cannot resolve " + name + ": " + system_error_text(rc)};
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  ResolvedHost result;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* bytes = nullptr;
    if (entry->ai_family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    }
    if (bytes == nullptr ||
        inet_ntop(entry->ai_family, bytes, text.data(), text.size()) == nullptr) {
      continue;
    }
    std::string address(text.data());
    if (std::find(result.addresses.begin(), result.addresses.end(), address) ==
        result.addresses.end()) {
      result.addresses.push_back(std::move(address));
    }
  }
  if (result.addresses.empty()) {
    result.error = "cannot resolve " + name + ": no address";
  }
  return result;
}

}  // namespace corvane::platform
