#pragma once
// Host names to socket addresses through the system's resolver, shared by the kill switch's
// firewall rules and the connect probe.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sockets/system.h"

namespace corvane::platform::sockets {

struct Address {
  sockaddr_storage address{};
  Length length = 0;
  std::string text;  // the numeric form, "203.0.113.7" or "2001:db8::7"
};

struct Resolution {
  std::vector<Address> addresses;  // in the resolver's order, each once
  std::string error;               // "cannot resolve NAME: why", set when there are none
};

// An IP literal (brackets allowed around IPv6) as it is; a host name through the system's
// resolver, every IPv4 and IPv6 address it gives.
Resolution resolve(const std::string& host);

Address with_port(Address where, std::uint16_t port);

// 127.0.0.0/8 or ::1.
bool is_loopback(const Address& where);

}  // namespace corvane::platform::sockets
