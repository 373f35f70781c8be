#include "platform/sockets/addresses.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/firewall.h"

namespace corvane::platform {

namespace sockets {
namespace {

std::string unbracket(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The numeric form of an IPv4 or IPv6 entry; empty for any other kind.
std::string numeric_text(const addrinfo& entry) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const void* bytes = nullptr;
  if (entry.ai_family == AF_INET) {
    bytes = &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr;
  } else if (entry.ai_family == AF_INET6) {
    bytes = &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr;
  }
  if (bytes == nullptr || inet_ntop(entry.ai_family, bytes, text.data(), text.size()) == nullptr) {
    return {};
  }
  return text.data();
}

}  // namespace

Resolution resolve(const std::string& host) {
  const std::string name = unbracket(host);
  const std::string failed = "cannot resolve " + name + ": ";
  // Windows answers an empty name with the machine's own addresses.
  if (name.empty()) {
    return {{}, failed + "no address"};
  }
  if (const int rc = start(); rc != 0) {
    return {{}, failed + resolver_error_text(rc)};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return {{}, failed + resolver_error_text(rc)};
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  Resolution result;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    Address address;
    address.text = numeric_text(*entry);
    if (address.text.empty() || entry->ai_addrlen > sizeof address.address ||
        std::any_of(result.addresses.begin(), result.addresses.end(),
                    [&](const Address& known) { return known.text == address.text; })) {
      continue;
    }
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<Length>(entry->ai_addrlen);
    result.addresses.push_back(std::move(address));
  }
  if (result.addresses.empty()) {
    result.error = failed + "no address";
  }
  return result;
}

Address with_port(Address where, std::uint16_t port) {
  if (where.address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&where.address)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&where.address)->sin_port = htons(port);
  }
  return where;
}

bool is_loopback(const Address& where) {
  if (where.address.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(where.address);
    return IN6_IS_ADDR_LOOPBACK(&six.sin6_addr) != 0;
  }
  const auto& four = reinterpret_cast<const sockaddr_in&>(where.address);
  return (ntohl(four.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace sockets

ResolvedHost resolve_host(const std::string& host) {
  sockets::Resolution resolved = sockets::resolve(host);
  ResolvedHost result{{}, std::move(resolved.error)};
  for (sockets::Address& address : resolved.addresses) {
    result.addresses.push_back(std::move(address.text));
  }
  return result;
}

}  // namespace corvane::platform
