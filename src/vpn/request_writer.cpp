#include "vpn/request_writer.h"

#include <nlohmann/json.hpp>

namespace corvane::vpn {
namespace {

using Json = nlohmann::ordered_json;

Json server_json(const ServerInfo& server) {
  return Json{{"id", server.id},
              {"name", server.name},
              {"host", server.host},
              {"port", server.port},
              {"country", server.country},
              {"city", server.city},
              {"xray_uuid", server.xray_uuid},
              {"xray_public_key", server.xray_public_key},
              {"xray_short_id", server.xray_short_id},
              {"wg_public_key", server.wg_public_key}};
}

Json params_json(const ConnectParams& params) {
  Json out{{"server", server_json(params.server)},
           {"protocol", params.protocol},
           {"transport", params.transport}};
  if (params.preset_rules) {
    Json rules = Json::array();
    for (const RouteRule& rule : *params.preset_rules) {
      rules.push_back(
          Json{{"rule_type", rule.rule_type}, {"value", rule.value}, {"action", rule.action}});
    }
    out["preset_rules"] = std::move(rules);
  }
  if (params.dns_server) {
    out["dns_server"] = *params.dns_server;
  }
  if (params.tls_server_name) {
    out["tls_server_name"] = *params.tls_server_name;
  }
  if (params.wireguard) {
    out["wireguard"] = Json{{"private_key", params.wireguard->private_key},
                            {"address", params.wireguard->address}};
  }
  // The pinned address is the tunnel's own business, never part of a request.
  return out;
}

}  // namespace

std::string connect_arguments_json(const TunnelRequest& request) {
  const Json out{{"params", params_json(request.params)}, {"kill_switch", request.kill_switch}};
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::vpn
