#include "platform/windows/wfp_plan.h"

#include <algorithm>

namespace corvane::platform::wfp {

namespace {

using Kind = Condition::Kind;

constexpr Layer kLayers[] = {Layer::ConnectV4, Layer::ConnectV6};

const char* layer_suffix(Layer layer) {
  return layer == Layer::ConnectV4 ? " (IPv4)" : " (IPv6)";
}

Filter permit(std::string name, Layer layer, std::vector<Condition> conditions) {
  return {std::move(name) + layer_suffix(layer), layer, Action::Permit, kPermitWeight,
          std::move(conditions)};
}

constexpr std::size_t kMaxBootDhcpServers = 4;

// DHCP keeps the adapter's address and carries no user traffic: asked by broadcast, renewed
// with the lease's server.
void add_dhcp(std::vector<Filter>& filters, const std::vector<std::string>& dhcp_servers,
              std::size_t max_servers) {
  std::vector<std::string> dhcp_targets{kLimitedBroadcast};
  for (const std::string& server : dhcp_servers) {
    if (dhcp_targets.size() - 1 >= max_servers) {
      break;
    }
    if (std::find(dhcp_targets.begin(), dhcp_targets.end(), server) == dhcp_targets.end()) {
      dhcp_targets.push_back(server);
    }
  }
  for (const std::string& target : dhcp_targets) {
    filters.push_back(permit("Corvane kill switch: DHCP to " + target, Layer::ConnectV4,
                             {{Kind::RemoteAddress, target, 0},
                              {Kind::Protocol, "", kProtocolUdp},
                              {Kind::LocalPort, "", 68},
                              {Kind::RemotePort, "", 67}}));
  }
}

void add_blocks(std::vector<Filter>& filters) {
  for (Layer layer : kLayers) {
    filters.push_back({std::string("Corvane kill switch: block") + layer_suffix(layer),
                       layer,
                       Action::Block,
                       kBlockWeight,
                       {}});
  }
}

}  // namespace

std::uint32_t filter_flags(Lifetime lifetime) {
  return lifetime == Lifetime::BootTime ? 0x00000002 : 0x00000001;
}

Home home_of(Lifetime lifetime) {
  return lifetime == Lifetime::BootTime ? Home::BuiltInSublayer : Home::OwnSublayer;
}

std::vector<Filter> kill_switch_filters(const std::vector<FirewallPermit>& permits,
                                        std::optional<std::uint64_t> tunnel_luid,
                                        const std::vector<std::string>& dhcp_servers) {
  std::vector<Filter> filters;
  for (Layer layer : kLayers) {
    filters.push_back(permit("Corvane kill switch: loopback", layer, {{Kind::Loopback, "", 0}}));
    if (tunnel_luid) {
      filters.push_back(permit("Corvane kill switch: tunnel adapter", layer,
                               {{Kind::Interface, "", *tunnel_luid}}));
    }
  }
  for (const FirewallPermit& server : permits) {
    const Layer layer =
        server.address.find(':') == std::string::npos ? Layer::ConnectV4 : Layer::ConnectV6;
    // TCP for the VLESS transports, UDP for WireGuard: the address and port decide, not the
    // protocol.
    filters.push_back(
        permit("Corvane kill switch: server " + server.address, layer,
               {{Kind::RemoteAddress, server.address, 0}, {Kind::RemotePort, "", server.port}}));
  }
  add_dhcp(filters, dhcp_servers, dhcp_servers.size());
  add_blocks(filters);
  return filters;
}

std::vector<Filter> boot_time_filters(const std::vector<std::string>& dhcp_servers) {
  std::vector<Filter> filters;
  for (Layer layer : kLayers) {
    filters.push_back(permit("Corvane at boot: loopback", layer, {{Kind::Loopback, "", 0}}));
  }
  add_dhcp(filters, dhcp_servers, kMaxBootDhcpServers);
  add_blocks(filters);
  for (Filter& filter : filters) {
    filter.lifetime = Lifetime::BootTime;
  }
  return filters;
}

}  // namespace corvane::platform::wfp
