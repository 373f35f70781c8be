#include "vpn/config_document.h"

#include <nlohmann/json.hpp>

#include "vpn/unicode_lower.h"

#ifndef CORVANE_REALITY_SERVER_NAME
#error "CORVANE_REALITY_SERVER_NAME must be set by the build"
#endif
#ifndef CORVANE_WG_PLACEHOLDER_KEY
#error "CORVANE_WG_PLACEHOLDER_KEY must be set by the build"
#endif

namespace corvane::vpn {
namespace {

// std::map underneath: members come out sorted by key whatever order they were added in.
using Json = nlohmann::json;

constexpr std::uint16_t kWireGuardPort = 51820;

Json reality_tls(const ServerInfo& server) {
  return {
      {"enabled", true},
      {"reality",
       {{"enabled", true},
        {"public_key", server.xray_public_key},
        {"short_id", server.xray_short_id}}},
      {"server_name", reality_server_name()},
      {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
  };
}

Json vless_outbound(const ConnectParams& params) {
  const ServerInfo& server = params.server;
  Json out = {{"type", "vless"},
              {"tag", "proxy"},
              {"server", server.host},
              {"server_port", server.port},
              {"uuid", server.xray_uuid}};
  const std::string& transport = params.transport;
  if (transport == "reality" || transport == "tcp" || transport.empty()) {
    out["flow"] = "xtls-rprx-vision";
    out["tls"] = reality_tls(server);
  } else if (transport == "ws") {
    out["transport"] = {{"path", "/vpnws"}, {"type", "ws"}};
  } else if (transport == "grpc") {
    out["transport"] = {{"service_name", "vpngrpc"}, {"type", "grpc"}};
  }
  return out;
}

Json wireguard_outbound(const ServerInfo& server) {
  return {{"type", "wireguard"},
          {"tag", "proxy"},
          {"server", server.host},
          {"server_port", kWireGuardPort},
          {"local_address", Json::array({"172.16.0.2/32"})},
          {"private_key", wireguard_placeholder_key()},
          {"peer_public_key", server.wg_public_key},
          {"mtu", 1280}};
}

std::string_view outbound_for_action(const std::string& action) {
  if (action == "direct") {
    return "direct";
  }
  if (action == "block") {
    return "block";
  }
  return "proxy";
}

// The match key for a preset rule kind; empty for kinds this client does not know.
std::string_view match_key(const std::string& rule_type) {
  if (rule_type == "geoip") {
    return "geoip";
  }
  if (rule_type == "domain") {
    return "domain";
  }
  if (rule_type == "domain_suffix") {
    return "domain_suffix";
  }
  if (rule_type == "domain_keyword") {
    return "domain_keyword";
  }
  if (rule_type == "ip_cidr") {
    return "ip_cidr";
  }
  if (rule_type == "process") {
    return "process_name";
  }
  return {};
}

Json route_rules(const ConnectParams& params) {
  Json rules = Json::array({{{"protocol", "dns"}, {"outbound", "dns-out"}}});
  if (!params.preset_rules) {
    return rules;
  }
  for (const RouteRule& rule : *params.preset_rules) {
    const std::string_view key = match_key(rule.rule_type);
    if (key.empty()) {
      continue;
    }
    const std::string value = key == "geoip" ? unicode_lower(rule.value) : rule.value;
    Json entry = {{"outbound", outbound_for_action(rule.action)},
                  {std::string(key), Json::array({value})}};
    rules.push_back(std::move(entry));
  }
  return rules;
}

Json dns_section() {
  return {
      {"servers",
       Json::array({
           {{"tag", "proxy-dns"}, {"address", "https://1.1.1.1/dns-query"}, {"detour", "proxy"}},
           {{"tag", "direct-dns"}, {"address", "https://8.8.8.8/dns-query"}, {"detour", "direct"}},
           {{"tag", "block-dns"}, {"address", "rcode://success"}},
       })},
      {"rules", Json::array({{{"outbound", Json::array({"any"})}, {"server", "direct-dns"}}})},
      {"strategy", "prefer_ipv4"},
  };
}

Json tun_inbound() {
  return {{"type", "tun"},
          {"tag", "tun-in"},
          {"interface_name", "Corvane"},
          {"inet4_address", "172.19.0.1/30"},
          {"auto_route", true},
          {"strict_route", true},
          {"stack", "system"},
          {"sniff", true},
          {"sniff_override_destination", true}};
}

}  // namespace

std::string_view reality_server_name() {
  return CORVANE_REALITY_SERVER_NAME;
}

std::string_view wireguard_placeholder_key() {
  return CORVANE_WG_PLACEHOLDER_KEY;
}

Outcome<std::string> build_config(const ConnectParams& params) {
  Json proxy;
  if (params.protocol == "wireguard") {
    proxy = wireguard_outbound(params.server);
  } else if (params.protocol == "vless") {
    proxy = vless_outbound(params);
  } else {
    return Failure{"unsupported protocol: " + params.protocol};
  }
  const Json document = {
      {"log", {{"level", "warn"}, {"timestamp", true}}},
      {"dns", dns_section()},
      {"inbounds", Json::array({tun_inbound()})},
      {"outbounds", Json::array({std::move(proxy),
                                 {{"tag", "direct"}, {"type", "direct"}},
                                 {{"tag", "block"}, {"type", "block"}},
                                 {{"tag", "dns-out"}, {"type", "dns"}}})},
      {"route",
       {{"rules", route_rules(params)}, {"auto_detect_interface", true}, {"final", "proxy"}}},
  };
  // Request texts are valid UTF-8 (the reader checked them); replace guards direct callers.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::vpn
