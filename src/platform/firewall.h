#pragma once
// The kill switch's reach into the system firewall. A block lets out only the loopback, the
// tunnel interface, the permitted server endpoints and DHCP to the broadcast address and the
// lease's server; everything else leaving the machine is dropped. It lives in the firewall, outside
// this process, so it holds when the tunnel program or Corvane itself dies.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform {

struct FirewallPermit {
  std::string address;  // an IP literal
  std::uint16_t port = 0;
};

class Firewall {
 public:
  virtual ~Firewall() = default;
  // Puts the block in place, replacing an earlier one. "" on success, else why not, with what
  // the user can do about it.
  virtual std::string apply(const std::vector<FirewallPermit>& permits) = 0;
  // Removes the block (succeeds when there is none). "" on success, else why not.
  virtual std::string lift() = 0;
  // Whether a block closed to everything also stands from the next boots on, before anything
  // of Corvane runs ("Always require VPN"): Windows keeps boot-time filters for it; on Linux
  // the boot unit (corvane-service --boot-block) reads the stored setting instead, so there is
  // nothing to keep. "" on success, else why not.
  virtual std::string hold_from_boot(bool on) = 0;
};

// Linux: the corvane-guard program beside Corvane. Windows: the Filtering Platform.
std::unique_ptr<Firewall> system_firewall();

struct ResolvedHost {
  std::vector<std::string> addresses;  // IP literals, each once
  std::string error;                   // set when there are none
};

// An IP literal (brackets allowed around IPv6) as it is; a host name through the system's
// resolver, every IPv4 and IPv6 address it gives.
ResolvedHost resolve_host(const std::string& host);

}  // namespace corvane::platform
