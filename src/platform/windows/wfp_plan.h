#pragma once
// The kill switch's filters for the Windows Filtering Platform, as plain data: which traffic our
// sublayer permits and that it blocks the rest, at the ALE connect layers. Built by a pure
// function so the same plan is checked on every system; firewall_wfp.cpp turns it into calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall.h"

namespace corvane::platform::wfp {

enum class Layer { ConnectV4, ConnectV6 };
enum class Action { Permit, Block };

// How long a filter lasts. The Filtering Platform keeps the two apart: a filter is persistent
// (restored when its engine, BFE, starts) or boot-time (enforced by the TCP/IP driver from boot
// until BFE has started), never both.
enum class Lifetime {
  Persistent,  // the kill switch's block: outlives a crash and a reboot once BFE runs
  BootTime,    // "Always require VPN" before BFE runs
};

// FWPM_FILTER0.flags for a lifetime: FWPM_FILTER_FLAG_PERSISTENT (1) or
// FWPM_FILTER_FLAG_BOOTTIME (2), never the two together.
std::uint32_t filter_flags(Lifetime lifetime);

// Where a filter of that lifetime lives. A filter may refer only to objects that live at least
// as long as it does. Ours (persistent provider and sublayer) appear when BFE starts, after the
// boot-time filters are in force, so those go to the built-in universal sublayer without a
// provider, and are found again by their own keys.
enum class Home { OwnSublayer, BuiltInSublayer };
Home home_of(Lifetime lifetime);

struct Condition {
  enum class Kind {
    Loopback,       // the connection stays on this machine
    Interface,      // leaves through the adapter with this LUID (`value`)
    RemoteAddress,  // to `address` (an IP literal of the filter's family)
    RemotePort,     // to port `value`
    LocalPort,      // from port `value`
    Protocol,       // IP protocol number `value` (6 TCP, 17 UDP)
  };
  Kind kind = Kind::Loopback;
  std::string address;
  std::uint64_t value = 0;

  bool operator==(const Condition&) const = default;
};

struct Filter {
  std::string name;
  Layer layer = Layer::ConnectV4;
  Action action = Action::Block;
  std::uint8_t weight = 0;            // within its sublayer: every permit outranks the block
  std::vector<Condition> conditions;  // all must match
  Lifetime lifetime = Lifetime::Persistent;
};

inline constexpr std::uint8_t kPermitWeight = 15;
inline constexpr std::uint8_t kBlockWeight = 0;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;

inline constexpr const char* kLimitedBroadcast = "255.255.255.255";

// Permits: loopback; the tunnel adapter once it exists (`tunnel_luid`); each server address at
// its port; DHCP (UDP 68 to 67) to the limited broadcast and to each server of a lease
// (`dhcp_servers`, IPv4 literals). Then a block of everything else, for IPv4 and IPv6.
std::vector<Filter> kill_switch_filters(const std::vector<FirewallPermit>& permits,
                                        std::optional<std::uint64_t> tunnel_luid,
                                        const std::vector<std::string>& dhcp_servers);

// At most this many boot-time filters: each has a fixed key of ours to be deleted by.
inline constexpr std::size_t kMaxBootTimeFilters = 12;

// "Always require VPN" from boot until BFE starts (then the persistent block takes over, and
// the service after it): loopback and DHCP (to the broadcast and the leases' servers, at most
// four of those) permitted, every other connection blocked, for IPv4 and IPv6. No server and
// no tunnel adapter: neither exists yet at boot. All boot-time.
std::vector<Filter> boot_time_filters(const std::vector<std::string>& dhcp_servers);

}  // namespace corvane::platform::wfp
