#include "vpn/config_document.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/unicode_lower.h"
#include "vpn/ip_literal.h"

#ifndef CORVANE_REALITY_SERVER_NAME
#error "CORVANE_REALITY_SERVER_NAME must be set by the build"
#endif

// Forms per release, from sing-box's own files: docs/migration.md, docs/deprecated.md,
// experimental/deprecated/constants.go (here "constants.go"), option/*.go and the pages under
// docs/configuration/. A deprecated form is fatal, unless an ENABLE_DEPRECATED_* variable is set,
// from the release before the one that removes it (constants.go, Note.Impending: scheduled minor
// minus current minor <= 1), so each dialect leaves it out from then on.
//
//   form                1.10                       1.11                   1.12-1.13
//   TUN address         inet4_address              address: [..]          address: [..]
//   sniffing            inbound sniff fields       rule action "sniff"    rule action "sniff"
//   DNS hijack          "dns" outbound + rule      action "hijack-dns"    action "hijack-dns"
//   block               "block" outbound + rule    action "reject"        action "reject"
//   DNS servers         "address" URLs             "address" URLs         type "https" + server
//   names of servers    DNS rule outbound "any"    DNS rule outbound      default_domain_resolver
//   geoip rule          geoip: [cc]                remote rule_set        remote rule_set
//   WireGuard           outbound                   endpoint               endpoint
//   control interface   experimental.clash_api     the same               the same
//
// - TUN address: migration.md "TUN address fields are merged"; constants.go OptionTUNAddressX
//   (deprecated 1.10, removed 1.12).
// - Sniffing: migration.md "Migrate legacy inbound fields to rule actions";
//   docs/configuration/shared/listen.md; constants.go OptionInboundOptions (1.11, removed 1.13).
//   sniff_override_destination has no rule-action form (listen.md gives it no migration).
// - DNS hijack and block: migration.md "Migrate legacy special outbounds to rule actions";
//   docs/configuration/route/rule_action.md; constants.go OptionSpecialOutbounds (1.11 -> 1.13).
// - DNS servers: migration.md 1.12 "Migrate to new DNS server formats";
//   docs/configuration/dns/server/https.md ("the new one uses dialer just like outbound": no
//   detour is the direct path, and from 1.12 common/dialer refuses "detour to an empty direct
//   outbound"); constants.go OptionLegacyDNSTransport (1.12 -> 1.14). The "rcode://success"
//   server has no new form; no rule names it, and a predefined rule without matchers would
//   answer every query, so 1.12-1.13 simply drop it.
// - Names of servers: migration.md "Migrate outbound DNS rule items to domain resolver";
//   constants.go OptionOutboundDNSRuleItem and OptionMissingDomainResolver (1.12 -> 1.14).
// - geoip: migration.md 1.8.0 "Migrate GeoIP to rule-sets" (remote, binary, download_detour,
//   experimental.cache_file); deprecated.md "GeoIP" (removed 1.12); constants.go OptionGEOIP.
// - WireGuard: migration.md "Migrate WireGuard outbound to endpoint";
//   docs/configuration/endpoint/wireguard.md; constants.go OptionWireGuardOutbound (1.11 -> 1.13).
// - Control interface: docs/configuration/experimental/clash-api.md (external_controller, secret)
//   and experimental/clashapi/proxies.go (GET /proxies/{tag}/delay?url=&timeout=, the same in
//   every release). box.go logs "sing-box started (…s)" at level info once every inbound and
//   outbound has started, so a watched start raises the level from warn to info.
// - Every dialect sets route.auto_detect_interface: docs/configuration/inbound/tun.md, auto_route:
//   "To avoid traffic loopback, set route.auto_detect_interface or route.default_interface or
//   outbound.bind_interface".

namespace corvane::vpn {
namespace {

// std::map underneath: members come out sorted by key whatever order they were added in.
using Json = nlohmann::json;

constexpr std::uint16_t kWireGuardMtu = 1280;
constexpr const char* kTunAddress = "172.19.0.1/30";
constexpr const char* kGeoipRuleSetUrl =
    "https://raw.githubusercontent.com/SagerNet/sing-geoip/rule-set/";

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

bool is_reality(const std::string& transport) {
  return transport == "reality" || transport == "tcp" || transport.empty();
}

bool is_vless_transport(const std::string& transport) {
  return is_reality(transport) || transport == "ws" || transport == "grpc";
}

// Where the tunnel program dials: the address the kill switch pinned, else the host as given.
const std::string& dial_host(const ConnectParams& params) {
  return params.pinned_address.empty() ? params.server.host : params.pinned_address;
}

Json vless_outbound(const ConnectParams& params) {
  const ServerInfo& server = params.server;
  Json out = {{"type", "vless"},
              {"tag", "proxy"},
              {"server", dial_host(params)},
              {"server_port", server.port},
              {"uuid", server.xray_uuid}};
  const std::string& transport = params.transport;
  if (is_reality(transport)) {
    out["flow"] = "xtls-rprx-vision";
    out["tls"] = reality_tls(server);
  } else if (transport == "ws") {
    out["transport"] = {{"path", "/vpnws"}, {"type", "ws"}};
    if (dial_host(params) != server.host) {
      // The server still sees the name it was asked by, as without the pinned address.
      out["transport"]["headers"] = {{"Host", server.host}};
    }
  } else if (transport == "grpc") {
    out["transport"] = {{"service_name", "vpngrpc"}, {"type", "grpc"}};
  }
  if (params.tls_server_name && !is_reality(transport)) {
    // The pinned address is dialled, but the certificate is still checked against the name.
    out["tls"] = {{"enabled", true}, {"server_name", *params.tls_server_name}};
  }
  return out;
}

// The server's side comes from the request's server (host, port and public key as the service's
// configuration named them), the client's from the configuration's [Interface].
Json wireguard_outbound(const ConnectParams& params, const WireGuardClient& client) {
  const ServerInfo& server = params.server;
  return {{"type", "wireguard"},
          {"tag", "proxy"},
          {"server", dial_host(params)},
          {"server_port", server.port},
          {"local_address", Json::array({client.address})},
          {"private_key", client.private_key},
          {"peer_public_key", server.wg_public_key},
          {"mtu", kWireGuardMtu}};
}

// The same tunnel as the outbound: one peer taking all IPv4 traffic, as the outbound did for an
// IPv4 local address.
Json wireguard_endpoint(const ConnectParams& params, const WireGuardClient& client) {
  const ServerInfo& server = params.server;
  return {{"type", "wireguard"},
          {"tag", "proxy"},
          {"address", Json::array({client.address})},
          {"private_key", client.private_key},
          {"mtu", kWireGuardMtu},
          {"peers", Json::array({{{"address", dial_host(params)},
                                  {"port", server.port},
                                  {"public_key", server.wg_public_key},
                                  {"allowed_ips", Json::array({"0.0.0.0/0"})}}})}};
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

std::string geoip_rule_set_tag(const std::string& country) {
  return "geoip-" + country;
}

// The route's rules, and (from 1.11) the remote rule sets that stand in for geoip lookups, one
// per country code in order of first use.
struct RouteRules {
  Json rules = Json::array();
  Json rule_sets = Json::array();
};

RouteRules route_rules(const ConnectParams& params, Dialect dialect) {
  const bool legacy = dialect == Dialect::SingBox1_10;
  RouteRules route;
  if (legacy) {
    route.rules.push_back({{"protocol", "dns"}, {"outbound", "dns-out"}});
  } else {
    route.rules.push_back({{"action", "sniff"}});
    route.rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
  }
  if (!params.preset_rules) {
    return route;
  }
  for (const RouteRule& rule : *params.preset_rules) {
    const std::string_view key = match_key(rule.rule_type);
    if (key.empty()) {
      continue;
    }
    const std::string_view outbound = outbound_for_action(rule.action);
    Json entry =
        legacy || outbound != "block" ? Json{{"outbound", outbound}} : Json{{"action", "reject"}};
    if (key != "geoip") {
      entry[std::string(key)] = Json::array({rule.value});
    } else if (legacy) {
      entry["geoip"] = Json::array({common::unicode_lower(rule.value)});
    } else {
      const std::string tag = geoip_rule_set_tag(common::unicode_lower(rule.value));
      entry["rule_set"] = Json::array({tag});
      const bool known = std::any_of(route.rule_sets.begin(), route.rule_sets.end(),
                                     [&](const Json& set) { return set["tag"] == tag; });
      if (!known) {
        route.rule_sets.push_back({{"type", "remote"},
                                   {"tag", tag},
                                   {"format", "binary"},
                                   {"url", kGeoipRuleSetUrl + tag + ".srs"},
                                   {"download_detour", "proxy"}});
      }
    }
    route.rules.push_back(std::move(entry));
  }
  return route;
}

constexpr const char* kRemoteResolver = "1.1.1.1";

// The resolver's address as the host part of a URL: an IPv6 literal goes in brackets.
std::string url_host(const std::string& address) {
  return is_ipv6_literal(address) ? "[" + address + "]" : address;
}

// The remote resolver answers the names of traffic going through the tunnel, over HTTPS at the
// address the user chose; the direct one only resolves server names before the tunnel is up.
Json dns_section(Dialect dialect, const std::optional<std::string>& chosen) {
  const std::string remote = chosen.value_or(kRemoteResolver);
  if (dialect == Dialect::SingBox1_12) {
    // The new servers dial like outbounds: no detour is the direct path. Server names of the
    // outbounds are resolved through route.default_domain_resolver instead of a DNS rule.
    return {
        {"servers",
         Json::array({
             {{"type", "https"}, {"tag", "proxy-dns"}, {"server", remote}, {"detour", "proxy"}},
             {{"type", "https"}, {"tag", "direct-dns"}, {"server", "8.8.8.8"}},
         })},
        {"strategy", "prefer_ipv4"},
    };
  }
  return {
      {"servers",
       Json::array({
           {{"tag", "proxy-dns"},
            {"address", "https://" + url_host(remote) + "/dns-query"},
            {"detour", "proxy"}},
           {{"tag", "direct-dns"}, {"address", "https://8.8.8.8/dns-query"}, {"detour", "direct"}},
           {{"tag", "block-dns"}, {"address", "rcode://success"}},
       })},
      {"rules", Json::array({{{"outbound", Json::array({"any"})}, {"server", "direct-dns"}}})},
      {"strategy", "prefer_ipv4"},
  };
}

Json tun_inbound(Dialect dialect) {
  Json tun = {{"type", "tun"},      {"tag", "tun-in"},      {"interface_name", "Corvane"},
              {"auto_route", true}, {"strict_route", true}, {"stack", "system"}};
  if (dialect == Dialect::SingBox1_10) {
    tun["inet4_address"] = kTunAddress;
    tun["sniff"] = true;
    tun["sniff_override_destination"] = true;
  } else {
    tun["address"] = Json::array({kTunAddress});
  }
  return tun;
}

}  // namespace

std::string dialect_name(Dialect dialect) {
  switch (dialect) {
    case Dialect::SingBox1_10:
      return "1.10";
    case Dialect::SingBox1_11:
      return "1.11";
    case Dialect::SingBox1_12:
      return "1.12–1.13";
  }
  return "";
}

std::string_view reality_server_name() {
  return CORVANE_REALITY_SERVER_NAME;
}

common::Outcome<std::string> build_config(const ConnectParams& params, Dialect dialect,
                                          const ControlApi* control) {
  const bool legacy = dialect == Dialect::SingBox1_10;
  const bool wireguard = params.protocol == "wireguard";
  if (!wireguard && params.protocol != "vless") {
    return common::Failure{"unsupported protocol: " + params.protocol};
  }
  if (wireguard && !params.wireguard) {
    return common::Failure{kMissingWireGuardClient};
  }
  // A transport this document cannot build would leave a VLESS outbound with no encryption at
  // all; that is no fallback.
  if (!wireguard && !is_vless_transport(params.transport)) {
    return common::Failure{"unsupported transport: " + params.transport};
  }
  // Reality and WireGuard bring their own handshakes: a TLS name there would be silently dropped.
  if (params.tls_server_name && (wireguard || is_reality(params.transport))) {
    return common::Failure{"tls_server_name needs transport ws or grpc"};
  }
  Json outbounds = Json::array();
  Json endpoints = Json::array();
  if (wireguard && !legacy) {
    endpoints.push_back(wireguard_endpoint(params, *params.wireguard));
  } else if (wireguard) {
    outbounds.push_back(wireguard_outbound(params, *params.wireguard));
  } else {
    outbounds.push_back(vless_outbound(params));
  }
  outbounds.push_back({{"tag", "direct"}, {"type", "direct"}});
  if (legacy) {
    outbounds.push_back({{"tag", "block"}, {"type", "block"}});
    outbounds.push_back({{"tag", "dns-out"}, {"type", "dns"}});
  }
  RouteRules rules = route_rules(params, dialect);
  Json route = {
      {"rules", std::move(rules.rules)}, {"auto_detect_interface", true}, {"final", "proxy"}};
  if (dialect == Dialect::SingBox1_12) {
    route["default_domain_resolver"] = "direct-dns";
  }
  Json document = {
      {"log", {{"level", control != nullptr ? "info" : "warn"}, {"timestamp", true}}},
      {"dns", dns_section(dialect, params.dns_server)},
      {"inbounds", Json::array({tun_inbound(dialect)})},
      {"outbounds", std::move(outbounds)},
  };
  if (!endpoints.empty()) {
    document["endpoints"] = std::move(endpoints);
  }
  if (!rules.rule_sets.empty()) {
    route["rule_set"] = std::move(rules.rule_sets);
    // Without the cache file every start would download the rule sets again. Its default place
    // is "cache.db" in sing-box's working folder, which is the data folder.
    document["experimental"] = {{"cache_file", {{"enabled", true}}}};
  }
  if (control != nullptr) {
    document["experimental"]["clash_api"] = {
        {"external_controller", "127.0.0.1:" + std::to_string(control->port)},
        {"secret", control->secret}};
  }
  document["route"] = std::move(route);
  // Request texts are valid UTF-8 (the reader checked them); replace guards direct callers.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::vpn
