#include "platform/windows/wfp_plan.h"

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

}  // namespace

std::vector<Filter> kill_switch_filters(const std::vector<FirewallPermit>& permits,
                                        std::optional<std::uint64_t> tunnel_luid) {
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
  filters.push_back(permit("Corvane kill switch: DNS-over-HTTPS resolver", Layer::ConnectV4,
                           {{Kind::RemoteAddress, "8.8.8.8", 0},
                            {Kind::RemotePort, "", 443},
                            {Kind::Protocol, "", kProtocolTcp}}));
  filters.push_back(permit(
      "Corvane kill switch: DHCP", Layer::ConnectV4,
      {{Kind::Protocol, "", kProtocolUdp}, {Kind::LocalPort, "", 68}, {Kind::RemotePort, "", 67}}));
  for (Layer layer : kLayers) {
    filters.push_back({std::string("Corvane kill switch: block") + layer_suffix(layer),
                       layer,
                       Action::Block,
                       kBlockWeight,
                       {}});
  }
  return filters;
}

}  // namespace corvane::platform::wfp
