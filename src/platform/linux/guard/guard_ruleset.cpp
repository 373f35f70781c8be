#include "platform/linux/guard/guard_ruleset.h"

namespace corvane::guard {

namespace {

std::string table() {
  return std::string(kTableFamily) + " " + std::string(kTableName);
}

std::string endpoint_rule(const Endpoint& endpoint) {
  const char* family = endpoint.address.v6 ? "ip6" : "ip";
  // The tunnel runs over TCP (VLESS) or UDP (WireGuard) to the same address and port.
  return std::string("    ") + family + " daddr " + endpoint.address.text +
         " meta l4proto { tcp, udp } th dport " + std::to_string(endpoint.port) + " accept\n";
}

// DHCP keeps the physical link's address and carries no user traffic: a client asks by
// broadcast and renews with the server of its lease. The lease's server is, on the networks
// this is for, the default gateway; where it is not, the refused renewal is followed by a
// broadcast one and the address is kept.
std::string dhcp_rules(const std::vector<Address>& gateways) {
  std::string targets = "255.255.255.255";
  for (const Address& gateway : gateways) {
    if (!gateway.v6) {
      targets += ", " + gateway.text;
    }
  }
  return "    ip daddr { " + targets + " } udp sport 68 udp dport 67 accept\n";
}

}  // namespace

std::string apply_ruleset(const ApplyRequest& request, const std::vector<Address>& gateways) {
  std::string text = "add table " + table() + "\n" + "delete table " + table() + "\n";
  text += "table " + table() + " {\n";
  text += "  chain output {\n";
  text += "    type filter hook output priority 0; policy drop;\n";
  text += "    oifname \"lo\" accept\n";
  text += "    oifname \"" + request.interface_name + "\" accept\n";
  for (const Endpoint& endpoint : request.servers) {
    text += endpoint_rule(endpoint);
  }
  text += dhcp_rules(gateways);
  // Without neighbour discovery an IPv6 server on the link could not be reached at all.
  text += "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n";
  // A refusal tells programs at once that the network is closed instead of letting them wait.
  text += "    meta l4proto tcp reject with tcp reset\n";
  text += "    reject with icmpx type admin-prohibited\n";
  text += "  }\n";
  // What this machine routes for others (containers, virtual machines, a hotspot's clients)
  // leaves only through the tunnel too.
  // A refusal would itself be sent by this machine and stopped by the output chain, so the
  // rest is simply dropped.
  text += "  chain forward {\n";
  text += "    type filter hook forward priority 0; policy drop;\n";
  text += "    oifname \"" + request.interface_name + "\" accept\n";
  text += "  }\n";
  text += "}\n";
  return text;
}

std::string lift_ruleset() {
  return "add table " + table() + "\n" + "delete table " + table() + "\n";
}

}  // namespace corvane::guard
