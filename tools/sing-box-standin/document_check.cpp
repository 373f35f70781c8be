/*
 * Decides whether sing-box of a given release would refuse a configuration text, and returns the
 * refusal as a Fault: its first member says whether the refusal comes from decoding (true) or from
 * starting (false), the second holds the error text, and the third a deprecation message.
 * check_document parses the text and checks the JSON kind of each known member name anywhere in
 * the tree. It then hands the document to a Checker for the release's minor number. Checker::run
 * decodes first, testing member names against per-release tables, and only after a clean decode
 * runs the start checks: cross references, addresses, WireGuard keys and deprecation notes. Only
 * the first refusal recorded is kept.
 */
#include "document_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

// The tables below are written from sing-box's option code and documents of each release:
// option/*.go (the members each options struct decodes; sing-box refuses unknown ones),
// experimental/deprecated/constants.go (which deprecated form is fatal from which release),
// docs/deprecated.md and docs/migration.md (when each old form went away). Only the parts of a
// document this client can write are modelled; the rest is taken on trust.

namespace corvane::standin {
namespace {

using Json = nlohmann::json;

// A member known from minor release `since` up to, not including, `until` (1.x throughout).
struct Key {
  // Member name as it appears in the JSON object; it matches only when the Checker's minor number
  // lies in [since, until). The defaults 0 and 99 accept it across 1.x. For example,
  // {"domain_resolver", 12} is accepted from 1.12 on, and {"gso", 0, 13} only up to 1.12.
  const char* name;
  int since = 0;
  int until = 99;
};
using Keys = std::vector<Key>;

// Dial fields (option/outbound.go DialerOptions), shared by outbounds, endpoints and from 1.12
// the DNS servers.
const Keys kDial = {{"detour"},          {"bind_interface"},     {"routing_mark"},
                    {"connect_timeout"}, {"domain_strategy"},    {"fallback_delay"},
                    {"tcp_fast_open"},   {"domain_resolver", 12}};

const Keys kRoot = {{"log"},   {"dns"},          {"inbounds"},     {"outbounds"},
                    {"route"}, {"experimental"}, {"endpoints", 11}};
const Keys kLog = {{"disabled"}, {"level"}, {"output"}, {"timestamp"}};
// Only these members of "dns" are accepted; each entry of "servers" and "rules" is then checked
// against its own table by decode.
const Keys kDns = {{"servers"}, {"rules"}, {"final"}, {"strategy"}, {"disable_cache"}};
// option/dns.go: the legacy server (removed in 1.14, docs/deprecated.md) and the typed servers
// of option/dns.go + docs/configuration/dns/server/https.md from 1.12.
const Keys kDnsLegacyServer = {{"tag", 0, 14},
                               {"address", 0, 14},
                               {"address_resolver", 0, 14},
                               {"address_strategy", 0, 14},
                               {"strategy", 0, 14},
                               {"detour", 0, 14},
                               {"client_subnet", 0, 14}};
// Combined with kDial in decode_dns_server, so a typed HTTPS server also accepts every dial field.
const Keys kDnsHttpsServer = {{"type"}, {"tag"},     {"server"}, {"server_port"},
                              {"path"}, {"headers"}, {"tls"}};
// "outbound" is accepted until 1.14, "action" from 1.11 and "rcode" from 1.12; using "outbound"
// also raises kOutboundDnsRuleItemNote at start.
const Keys kDnsRule = {{"outbound", 0, 14}, {"server"},         {"domain"},
                       {"domain_suffix"},   {"domain_keyword"}, {"rule_set"},
                       {"query_type"},      {"action", 11},     {"rcode", 12}};
// option/tun.go: address merged in 1.10, the inet4_* fields gone in 1.13; the listen fields of
// option/inbound.go, sniff* deprecated in 1.11 and removed in 1.13 (docs/deprecated.md).
const Keys kTun = {{"type"},
                   {"tag"},
                   {"interface_name"},
                   {"mtu"},
                   {"address", 10},
                   {"inet4_address", 0, 13},
                   {"inet6_address", 0, 13},
                   {"auto_route"},
                   {"strict_route"},
                   {"route_address", 10},
                   {"stack"},
                   {"sniff", 0, 13},
                   {"sniff_override_destination", 0, 13},
                   {"sniff_timeout", 0, 13},
                   {"domain_strategy", 0, 13}};
// The "tls" and "transport" members are checked against kTls and kTransport by decode_outbound and
// decode_tls.
const Keys kVless = {{"type"},     {"tag"}, {"server"},  {"server_port"},     {"uuid"},
                     {"flow"},     {"tls"}, {"network"}, {"packet_encoding"}, {"transport"},
                     {"multiplex"}};
// Consulted only below 1.13, because decode_outbound refuses the "wireguard" outbound type from
// 1.13 on.
const Keys kWireGuardOutbound = {
    {"type"},          {"tag"},         {"server"},           {"server_port"},
    {"local_address"}, {"private_key"}, {"peer_public_key"},  {"pre_shared_key"},
    {"reserved"},      {"mtu"},         {"system_interface"}, {"interface_name"},
    {"peers"},         {"workers"},     {"gso", 0, 13}};
// From 1.13 the override fields are unknown, so a direct outbound may hold only its type and tag.
const Keys kDirect = {{"type"}, {"tag"}, {"override_address", 0, 13}, {"override_port", 0, 13}};
// Used for the "block" and "dns" outbounds, which decode_outbound accepts only below 1.13.
const Keys kTypeTag = {{"type"}, {"tag"}};
// option/wireguard.go WireGuardEndpointOptions, from 1.11 (docs/configuration/endpoint/).
const Keys kWireGuardEndpoint = {{"type"},  {"tag"},         {"system"},      {"name"},
                                 {"mtu"},   {"address"},     {"private_key"}, {"listen_port"},
                                 {"peers"}, {"udp_timeout"}, {"workers"}};
// Checked for each element of an endpoint's "peers" through decode_peer.
const Keys kWireGuardPeer = {{"address"},        {"port"},        {"public_key"},
                             {"pre_shared_key"}, {"allowed_ips"}, {"persistent_keepalive_interval"},
                             {"reserved"}};
// option/route.go: geoip/geosite gone in 1.12, default_domain_resolver from 1.12.
const Keys kRoute = {{"rules"},
                     {"rule_set", 8},
                     {"final"},
                     {"auto_detect_interface"},
                     {"default_interface"},
                     {"default_mark"},
                     {"geoip", 0, 12},
                     {"geosite", 0, 12},
                     {"default_domain_resolver", 12}};
// option/rule.go and option/rule_action.go.
const Keys kRouteRule = {{"inbound"},        {"protocol"},
                         {"network"},        {"domain"},
                         {"domain_suffix"},  {"domain_keyword"},
                         {"ip_cidr"},        {"ip_is_private"},
                         {"port"},           {"process_name"},
                         {"process_path"},   {"rule_set", 8},
                         {"geoip", 0, 12},   {"source_geoip", 0, 12},
                         {"geosite", 0, 12}, {"invert"},
                         {"outbound"},       {"action", 11},
                         {"sniffer", 11},    {"timeout", 11},
                         {"method", 11},     {"no_drop", 11}};
// Each route "rule_set" element is checked against this table; its tags are what route rules may
// reference at start.
const Keys kRuleSet = {
    {"type"}, {"tag"}, {"format"}, {"url"}, {"path"}, {"download_detour"}, {"update_interval"},
    {"rules"}};
// "cache_file" is known from 1.8; "cache_file" and "clash_api" are then checked against their own
// tables in decode.
const Keys kExperimental = {{"cache_file", 8}, {"clash_api"}, {"v2ray_api"}};
const Keys kClashApi = {{"external_controller"}, {"external_ui"}, {"secret"}, {"default_mode"}};
const Keys kCacheFile = {{"enabled"}, {"path"}, {"cache_id"}, {"store_fakeip"}, {"store_rdrc"}};
// "utls" and "reality" are checked against kUtls and kReality in decode_tls, after this table has
// passed.
const Keys kTls = {{"enabled"}, {"server_name"}, {"insecure"},    {"alpn"},
                   {"utls"},    {"reality"},     {"min_version"}, {"max_version"}};
const Keys kUtls = {{"enabled"}, {"fingerprint"}};
const Keys kReality = {{"enabled"}, {"public_key"}, {"short_id"}};
const Keys kTransport = {{"type"}, {"path"}, {"headers"}, {"service_name"}, {"host"}};

// A deprecation note of constants.go: reported from `since` on; fatal without its variable once
// the release that removes it is at most one minor release away (Note.Impending).
struct Deprecation {
  // Suffix of the ENABLE_DEPRECATED_ environment variable that lets the deprecated form through.
  const char* env;
  const char* description;
  // Release text used only in the message; "since" and "scheduled" are the minor numbers report
  // compares against.
  const char* deprecated;
  int since;
  int scheduled;
};
// Reported from 1.10. At 1.10, 12 - 10 = 2, so report ignores it; at 1.11 and 1.12 it is fatal.
// From 1.13 decoding already refuses the inet4_/inet6_ fields, so start never reaches it.
const Deprecation kTunAddressXNote = {"TUN_ADDRESS_X", "legacy tun address fields", "1.10.0", 10,
                                      12};
const Deprecation kGeoipNote = {"GEOIP", "geoip database", "1.8.0", 8, 12};
const Deprecation kSpecialOutboundsNote = {"SPECIAL_OUTBOUNDS", "legacy special outbounds",
                                           "1.11.0", 11, 13};
const Deprecation kInboundOptionsNote = {"INBOUND_OPTIONS", "legacy inbound fields", "1.11.0", 11,
                                         13};
const Deprecation kWireGuardOutboundNote = {"WIREGUARD_OUTBOUND", "legacy wireguard outbound",
                                            "1.11.0", 11, 13};
const Deprecation kLegacyDnsServersNote = {"LEGACY_DNS_SERVERS", "legacy DNS servers", "1.12.0", 12,
                                           14};
const Deprecation kOutboundDnsRuleItemNote = {"OUTBOUND_DNS_RULE_ITEM", "outbound DNS rule item",
                                              "1.12.0", 12, 14};
const Deprecation kMissingDomainResolverNote = {
    "MISSING_DOMAIN_RESOLVER",
    "missing `route.default_domain_resolver` or `domain_resolver` in dial fields", "1.12.0", 12,
    14};

// True only when the variable is set to one of six true forms; unset, "0", "false" or "yes" all
// give false.
bool env_enabled(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return false;
  }
  const std::string text = value;  // strconv.ParseBool's true forms
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
         text == "True";
}

class Checker {
 public:
  // A release past 1.x is taken as minor 99; otherwise the minor number alone drives every table
  // and note.
  explicit Checker(const Release& release) : minor_(release.major > 1 ? 99 : release.minor) {}

  // The start checks run only after a clean decode. An empty fault text in the result means the
  // document would be accepted.
  Fault run(const Json& document) {
    if (!decode(document)) {
      return fault_;
    }
    start(document);
    return fault_;
  }

 private:
  // A recorded fault always has non-empty text, including deprecation faults, so this is the
  // single test that stops later refusals from overwriting the first one.
  bool failed() const { return !fault_.text.empty(); }

  // Keeps the first refusal, so the message is the earliest one in the walk order of decode and
  // start.
  void refuse_decode(const std::string& text) {
    if (!failed()) {
      fault_ = {true, text, ""};
    }
  }
  void refuse_start(const std::string& text) {
    if (!failed()) {
      fault_ = {false, text, ""};
    }
  }
  // Ignored when a fault is already held, when the release predates the note, or when removal is
  // two or more minor releases away. It is also ignored when ENABLE_DEPRECATED_<env> reads as
  // true. Example: kLegacyDnsServersNote (12 to 14) at 1.12 gives 14 - 12 = 2 and is skipped; at
  // 1.13 it gives 1 and becomes fatal, naming 1.14.0 as the removal.
  void report(const Deprecation& note) {
    if (failed() || minor_ < note.since || note.scheduled - minor_ > 1 ||
        env_enabled(std::string("ENABLE_DEPRECATED_") + note.env)) {
      return;  // not yet known, only a warning, or explicitly allowed
    }
    fault_ = {false,
              std::string("to continuing using this feature, set ENABLE_DEPRECATED_") + note.env +
                  "=true",
              std::string(note.description) + " is deprecated in sing-box " + note.deprecated +
                  " and will be removed in sing-box 1." + std::to_string(note.scheduled) +
                  ".0, checkout documentation for migration"};
  }

  // ---- decode: every member known to this release, of the JSON kind sing-box reads ----

  bool members(const Json& object, const Keys& keys, const std::string& where) {
    // A member that must be an object but is not refuses decoding with its path and JSON type
    // name.
    if (!object.is_object()) {
      refuse_decode(where + ": json: cannot unmarshal " + object.type_name() + " into object");
      return false;
    }
    // nlohmann::json keeps object members sorted by name, so when several are unknown, the
    // alphabetically first one is reported.
    for (const auto& item : object.items()) {
      const std::string& name = item.key();
      const auto known = std::find_if(keys.begin(), keys.end(), [&](const Key& key) {
        return name == key.name && minor_ >= key.since && minor_ < key.until;
      });
      if (known == keys.end()) {
        // The root is checked with an empty path, so its message carries no prefix.
        std::string text = where.empty() ? "" : where + ": ";
        text.append("json: unknown field \"").append(name).append("\"");
        refuse_decode(text);
        return false;
      }
    }
    return true;
  }

  // An absent member passes. Element paths join the parent path with a dot and an index, e.g.
  // "dns.servers[2]", or "inbounds[0]" at the root.
  bool decode_each(const Json& parent, const char* name, const std::string& where,
                   bool (Checker::*one)(const Json&, const std::string&)) {
    if (!parent.contains(name)) {
      return true;
    }
    const Json& list = parent[name];
    const std::string path = where.empty() ? name : where + "." + name;
    if (!list.is_array()) {
      refuse_decode(path + ": json: cannot unmarshal " + list.type_name() + " into array");
      return false;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Stops at the first element that fails; the refusal has already been recorded by the
      // element check.
      if (!(this->*one)(list[i], path + "[" + std::to_string(i) + "]")) {
        return false;
      }
    }
    return true;
  }

  // Only a TUN inbound is accepted; a missing type gives the refusal with an empty type name.
  bool decode_inbound(const Json& in, const std::string& where) {
    if (in.value("type", "") != "tun") {
      refuse_decode(where + ": unknown inbound type: " + in.value("type", ""));
      return false;
    }
    return members(in, kTun, where);
  }

  // Evaluation short-circuits, so "utls" and "reality" are examined only after "tls" itself has
  // passed kTls.
  bool decode_tls(const Json& out, const std::string& where) {
    if (!out.contains("tls")) {
      return true;
    }
    const Json& tls = out["tls"];
    return members(tls, kTls, where + ".tls") &&
           (!tls.contains("utls") || members(tls["utls"], kUtls, where + ".tls.utls")) &&
           (!tls.contains("reality") || members(tls["reality"], kReality, where + ".tls.reality"));
  }

  // The type is read only from an object; any other JSON kind falls through to the unknown-type
  // refusal with an empty name.
  bool decode_outbound(const Json& out, const std::string& where) {
    const std::string type = out.is_object() ? out.value("type", "") : "";
    if (type == "vless") {
      return members(out, kVless, where) && decode_tls(out, where) &&
             (!out.contains("transport") ||
              members(out["transport"], kTransport, where + ".transport"));
    }
    if (type == "direct") {
      return members(out, kDirect, where);
    }
    // From 1.13, "wireguard", "block" and "dns" outbounds fall through to the unknown-type
    // refusal.
    if (type == "wireguard" && minor_ < 13) {
      return members(out, kWireGuardOutbound, where);
    }
    if ((type == "block" || type == "dns") && minor_ < 13) {
      return members(out, kTypeTag, where);
    }
    refuse_decode(where + ": unknown outbound type: " + type);
    return false;
  }

  // Peers are checked one by one after the endpoint's own members pass.
  bool decode_endpoint(const Json& endpoint, const std::string& where) {
    if (endpoint.value("type", "") != "wireguard") {
      refuse_decode(where + ": unknown endpoint type: " + endpoint.value("type", ""));
      return false;
    }
    return members(endpoint, kWireGuardEndpoint, where) &&
           decode_each(endpoint, "peers", where, &Checker::decode_peer);
  }

  bool decode_peer(const Json& peer, const std::string& where) {
    return members(peer, kWireGuardPeer, where);
  }

  // The typed form applies only from 1.12 and only when "type" is present; otherwise the legacy
  // table applies. Its members all end at 1.14, so from then on any member of an untyped server is
  // unknown.
  bool decode_dns_server(const Json& server, const std::string& where) {
    if (server.is_object() && server.contains("type") && minor_ >= 12) {
      if (server.value("type", "") != "https") {
        refuse_decode(where + ": unknown DNS server type: " + server.value("type", ""));
        return false;
      }
      // Copies the HTTPS table and appends the dial fields, so "detour" and "domain_resolver" are
      // accepted on typed servers.
      Keys keys = kDnsHttpsServer;
      keys.insert(keys.end(), kDial.begin(), kDial.end());
      return members(server, keys, where);
    }
    return members(server, kDnsLegacyServer, where);
  }

  bool decode_dns_rule(const Json& rule, const std::string& where) {
    return members(rule, kDnsRule, where);
  }

  bool decode_route_rule(const Json& rule, const std::string& where) {
    return members(rule, kRouteRule, where);
  }

  bool decode_rule_set(const Json& set, const std::string& where) {
    return members(set, kRuleSet, where);
  }

  // Sections are checked in a fixed order: log, dns, inbounds, outbounds, endpoints, route,
  // experimental. With several faults, the one in the earliest section is reported.
  bool decode(const Json& document) {
    if (!members(document, kRoot, "")) {
      return false;
    }
    if (document.contains("log") && !members(document["log"], kLog, "log")) {
      return false;
    }
    if (document.contains("dns")) {
      const Json& dns = document["dns"];
      if (!members(dns, kDns, "dns") ||
          !decode_each(dns, "servers", "dns", &Checker::decode_dns_server) ||
          !decode_each(dns, "rules", "dns", &Checker::decode_dns_rule)) {
        return false;
      }
    }
    if (!decode_each(document, "inbounds", "", &Checker::decode_inbound) ||
        !decode_each(document, "outbounds", "", &Checker::decode_outbound) ||
        !decode_each(document, "endpoints", "", &Checker::decode_endpoint)) {
      return false;
    }
    if (document.contains("route")) {
      const Json& route = document["route"];
      if (!members(route, kRoute, "route") ||
          !decode_each(route, "rules", "route", &Checker::decode_route_rule) ||
          !decode_each(route, "rule_set", "route", &Checker::decode_rule_set)) {
        return false;
      }
    }
    if (document.contains("experimental")) {
      const Json& experimental = document["experimental"];
      if (!members(experimental, kExperimental, "experimental") ||
          (experimental.contains("cache_file") &&
           !members(experimental["cache_file"], kCacheFile, "experimental.cache_file")) ||
          (experimental.contains("clash_api") &&
           !members(experimental["clash_api"], kClashApi, "experimental.clash_api"))) {
        return false;
      }
    }
    return true;
  }

  // ---- start: what the services refuse when they are built ----

  void start(const Json& document) {
    // Missing sections default to empty, so start runs on any document that decoded, including one
    // with no members at all.
    const Json inbounds = document.value("inbounds", Json::array());
    const Json outbounds = document.value("outbounds", Json::array());
    const Json endpoints = document.value("endpoints", Json::array());
    const Json route = document.value("route", Json::object());
    const Json dns = document.value("dns", Json::object());
    // Tags of all outbounds and endpoints are gathered before any check, so DNS detours, rule-set
    // detours, route rules and the final outbound may name a tag declared anywhere.
    for (const Json& out : outbounds) {
      tags_.insert(out.value("tag", ""));
    }
    for (const Json& endpoint : endpoints) {
      tags_.insert(endpoint.value("tag", ""));
    }
    for (std::size_t i = 0; i < inbounds.size(); ++i) {
      start_tun(inbounds[i], "inbound[" + std::to_string(i) + "]");
    }
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
      start_outbound(outbounds[i], "outbound[" + std::to_string(i) + "]", route);
    }
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      start_endpoint(endpoints[i], "endpoint[" + std::to_string(i) + "]", route);
    }
    // DNS is checked before the route. Its refusals therefore outrank route refusals, and
    // deprecation notes take part in the same first-wins order.
    start_dns(dns, outbounds);
    start_route(route);
  }

  // The interface address is required unless a legacy field supplies it. The refusal is recorded
  // before the deprecation note, so it wins when both apply.
  void start_tun(const Json& tun, const std::string& where) {
    const bool legacy_address = tun.contains("inet4_address") || tun.contains("inet6_address");
    if (!legacy_address && !tun.contains("address")) {
      refuse_start("initialize " + where + ": missing interface address");
    }
    if (legacy_address) {
      report(kTunAddressXNote);
    }
    if (tun.contains("sniff") || tun.contains("sniff_override_destination") ||
        tun.contains("domain_strategy")) {
      report(kInboundOptionsNote);
    }
  }

  // A domain name needs a resolver from 1.12 on (or the legacy DNS rule's outbound item).
  void needs_resolver(const Json& dialer, const std::string& server, const Json& route) {
    const bool address = server.find_first_not_of("0123456789.:") == std::string::npos;
    if (!address && !dialer.contains("domain_resolver") &&
        !route.contains("default_domain_resolver")) {
      report(kMissingDomainResolverNote);
    }
  }

  // Special outbounds only raise their note; outbound types other than vless and wireguard are not
  // checked further.
  void start_outbound(const Json& out, const std::string& where, const Json& route) {
    const std::string type = out.value("type", "");
    if (type == "block" || type == "dns") {
      report(kSpecialOutboundsNote);
      return;
    }
    if (type != "vless" && type != "wireguard") {
      return;
    }
    // A missing or empty server, and then a missing or zero port, end the checks for this
    // outbound.
    if (out.value("server", "").empty()) {
      refuse_start("initialize " + where + ": missing server address");
      return;
    }
    if (out.value("server_port", 0) == 0) {
      refuse_start("initialize " + where + ": missing server port");
      return;
    }
    // The deprecation note is reported before the keys, so when it is fatal, any key fault that
    // follows is dropped.
    if (type == "wireguard") {
      report(kWireGuardOutboundNote);
      check_key(out.value("private_key", ""), where, "private key");
      check_key(out.value("peer_public_key", ""), where, "peer public key");
    }
    needs_resolver(out, out.value("server", ""), route);
  }

  // Checking continues after a refusal so that every case is visited, but only the first refusal
  // is kept.
  void start_endpoint(const Json& endpoint, const std::string& where, const Json& route) {
    if (endpoint.value("address", Json::array()).empty()) {
      refuse_start("initialize " + where + ": missing local address");
    }
    check_key(endpoint.value("private_key", ""), where, "private key");
    const Json peers = endpoint.value("peers", Json::array());
    if (peers.empty()) {
      refuse_start("initialize " + where + ": missing peers");
    }
    for (const Json& peer : peers) {
      // For one peer, a missing address is reported in place of a missing port.
      if (peer.value("address", "").empty()) {
        refuse_start("initialize " + where + ": missing peer address");
      } else if (peer.value("port", 0) == 0) {
        refuse_start("initialize " + where + ": missing peer port");
      }
      check_key(peer.value("public_key", ""), where, "peer public key");
      if (peer.value("allowed_ips", Json::array()).empty()) {
        refuse_start("initialize " + where + ": missing allowed ips");
      }
      needs_resolver(endpoint, peer.value("address", ""), route);
    }
  }

  // Go's base64.StdEncoding as sing-box decodes a WireGuard key, then the 32 bytes the key must
  // come to (a placeholder such as "PLACEHOLDER_CLIENT_KEY" fails at its "_").
  void check_key(const std::string& key, const std::string& where, const std::string& label) {
    // Standard base64 characters without '='; padding is handled separately.
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string prefix = "initialize " + where + ": decode " + label + ": ";
    // Index of the first '=', or the key's length when there is none; everything before it counts
    // as data.
    const std::size_t data = std::min(key.find('='), key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
      // Before the padding each byte must be in the alphabet, and from the first '=' on every byte
      // must be '='. "ab=c" fails at byte 3, and "PLACEHOLDER_CLIENT_KEY" fails at byte 11.
      if (i < data ? kAlphabet.find(key[i]) == std::string::npos : key[i] != '=') {
        refuse_start(prefix + "illegal base64 data at input byte " + std::to_string(i));
        return;
      }
    }
    // The length must be a multiple of four with at most two padding bytes. A 44-character key
    // with one '=' has 43 data characters, and 43 * 6 / 8 = 32 bytes, which passes. An empty key
    // reports "got 0".
    if (key.size() % 4 != 0 || key.size() - data > 2) {
      refuse_start(prefix + "illegal base64 data at input byte " + std::to_string(data));
    } else if (data * 6 / 8 != 32) {
      refuse_start(prefix + "key must be 32 bytes, got " + std::to_string(data * 6 / 8));
    }
  }

  // The tags of the DNS servers collected here are what rules and "final" may reference.
  void start_dns(const Json& dns, const Json& outbounds) {
    std::set<std::string> servers;
    const Json list = dns.value("servers", Json::array());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& server = list[i];
      const std::string where = "dns/server[" + std::to_string(i) + "]";
      servers.insert(server.value("tag", ""));
      const std::string detour = server.value("detour", "");
      // A detour must name an outbound or endpoint tag gathered in start.
      if (!detour.empty() && tags_.count(detour) == 0) {
        refuse_start(std::string("initialize ")
                         .append(where)
                         .append(": outbound detour not found: ")
                         .append(detour));
      }
      // Untyped servers raise the legacy note and skip the direct-detour check that applies to
      // typed servers.
      if (!server.contains("type")) {
        report(kLegacyDnsServersNote);
        continue;
      }
      // The typed servers dial like outbounds (common/dialer, 1.12).
      const auto target = std::find_if(outbounds.begin(), outbounds.end(),
                                       [&](const Json& out) { return out["tag"] == detour; });
      // The size of a JSON object counts its members, so 2 means a direct outbound holding only
      // "type" and "tag".
      if (target != outbounds.end() && (*target)["type"] == "direct" && target->size() == 2) {
        refuse_start("initialize " + where + ": detour to an empty direct outbound makes no sense");
      }
    }
    const Json rules = dns.value("rules", Json::array());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const std::string server = rules[i].value("server", "");
      // A DNS rule's server must be one of the tags collected above, whether the server it names
      // appears before or after the rule.
      if (!server.empty() && servers.count(server) == 0) {
        refuse_start("parse dns rule[" + std::to_string(i) + "]: server not found: " + server);
      }
      if (rules[i].contains("outbound")) {
        report(kOutboundDnsRuleItemNote);
      }
    }
    // An empty or missing "final" is not checked.
    if (!dns.value("final", "").empty() && servers.count(dns.value("final", "")) == 0) {
      refuse_start("default dns server not found: " + dns.value("final", ""));
    }
  }

  // Rule-set tags are collected before any rule is examined, so a rule may name a set declared
  // after it.
  void start_route(const Json& route) {
    std::set<std::string> rule_sets;
    for (const Json& set : route.value("rule_set", Json::array())) {
      rule_sets.insert(set.value("tag", ""));
      const std::string detour = set.value("download_detour", "");
      if (!detour.empty() && tags_.count(detour) == 0) {
        refuse_start("rule-set " + set.value("tag", "") + ": download detour not found: " + detour);
      }
    }
    const Json rules = route.value("rules", Json::array());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      // The prefix ends in ": ", so each message below appends its own text directly.
      start_route_rule(rules[i],
                       "initialize router: parse rule[" + std::to_string(i) + "]: ", rule_sets);
    }
    const std::string final_tag = route.value("final", "");
    // An empty or missing "final" is not checked; otherwise it must match an outbound or endpoint
    // tag.
    if (!final_tag.empty() && tags_.count(final_tag) == 0) {
      refuse_start("default outbound not found: " + final_tag);
    }
  }

  void start_route_rule(const Json& rule, const std::string& where,
                        const std::set<std::string>& rule_sets) {
    // A rule without "action" counts as "route", the only action that needs an outbound.
    static const std::set<std::string> kActions = {"route", "reject",  "hijack-dns",
                                                   "sniff", "resolve", "route-options"};
    const std::string action = rule.value("action", "route");
    if (kActions.count(action) == 0) {
      refuse_start(where + "unknown rule action: " + action);
    }
    if (action == "route") {
      const std::string outbound = rule.value("outbound", "");
      if (outbound.empty()) {
        refuse_start(where + "missing outbound field");
      } else if (tags_.count(outbound) == 0) {
        refuse_start(where + "outbound not found: " + outbound);
      }
    }
    if (rule.contains("geoip")) {
      report(kGeoipNote);
    }
    // as_list wraps a single string, so "rule_set": "x" and ["x"] are checked alike.
    for (const Json& tag : as_list(rule.value("rule_set", Json::array()))) {
      if (rule_sets.count(tag.get<std::string>()) == 0) {
        refuse_start(where + "rule-set not found: " + tag.get<std::string>());
      }
    }
    // The index in the message is the item's position within the rule's ip_cidr list.
    const Json cidrs = as_list(rule.value("ip_cidr", Json::array()));
    for (std::size_t j = 0; j < cidrs.size(); ++j) {
      const std::string text = cidrs[j].get<std::string>();
      if (!ip_or_prefix(text)) {
        std::string fault = where + "ipcidr: parse [" + std::to_string(j);
        fault.append("]: netip.ParsePrefix(\"").append(text).append("\"): invalid prefix");
        refuse_start(fault);
      }
    }
  }

  // "a" becomes ["a"]; an array is returned unchanged.
  static Json as_list(const Json& value) { return value.is_array() ? value : Json::array({value}); }

  // netip.ParsePrefix, or failing that netip.ParseAddr, as sing-box reads an ip_cidr item; only
  // the IPv4 forms are written by this client, IPv6 ones are taken on trust.
  static bool ip_or_prefix(const std::string& text) {
    // Anything containing a colon is treated as IPv6 and checked only for its character set.
    if (text.find(':') != std::string::npos) {
      return text.find_first_not_of("0123456789abcdefABCDEF:./") == std::string::npos;
    }
    // The address is everything before the slash, or the whole text when there is none.
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    int parts = 0;
    // Splits on dots; when no dot remains, substr with npos takes the rest of the address.
    for (std::size_t start = 0;;) {
      const auto dot = address.find('.', start);
      const std::string part = address.substr(start, dot - start);
      if (!decimal(part, 255)) {
        return false;
      }
      ++parts;
      if (dot == std::string::npos) {
        break;
      }
      start = dot + 1;
    }
    return parts == 4 && (slash == std::string::npos || decimal(text.substr(slash + 1), 32));
  }

  // The length test comes before stoi, so stoi never sees more than three digits. A leading zero
  // is refused except for "0" itself.
  static bool decimal(const std::string& text, int limit) {
    return !text.empty() && text.size() <= 3 &&
           text.find_first_not_of("0123456789") == std::string::npos &&
           (text.size() == 1 || text[0] != '0') && std::stoi(text) <= limit;
  }

  // Fixed at construction; every table lookup and note compares against it.
  const int minor_;
  std::set<std::string> tags_;
  // Holds the first refusal only; run returns it as it stands.
  Fault fault_;
};

// Whether the member's JSON kind is what sing-box reads it as; a mismatch is a decode error
// whatever the release.
const std::set<std::string> kTextKeys = {"address",
                                         "detour",
                                         "fingerprint",
                                         "final",
                                         "flow",
                                         "inet4_address",
                                         "interface_name",
                                         "level",
                                         "path",
                                         "peer_public_key",
                                         "private_key",
                                         "protocol",
                                         "public_key",
                                         "server",
                                         "server_name",
                                         "service_name",
                                         "short_id",
                                         "stack",
                                         "strategy",
                                         "tag",
                                         "type",
                                         "uuid",
                                         "action",
                                         "url",
                                         "format",
                                         "download_detour",
                                         "default_domain_resolver",
                                         "external_controller",
                                         "secret"};
// These members must be JSON booleans wherever they appear in the tree.
const std::set<std::string> kFlagKeys = {
    "auto_detect_interface",     "auto_route", "enabled", "sniff", "strict_route", "timestamp",
    "sniff_override_destination"};
// These must be unsigned integers up to 65535; negative numbers, fractions and strings are
// refused.
const std::set<std::string> kPortKeys = {"server_port", "mtu", "port"};
// sing-box accepts one string or a list of strings here.
const std::set<std::string> kListKeys = {
    "domain",        "domain_keyword", "domain_suffix", "geoip",    "ip_cidr",
    "local_address", "outbound",       "process_name",  "rule_set", "allowed_ips"};

// A string, or an array whose elements are all strings; an empty array passes.
bool is_list(const Json& value) {
  return value.is_string() ||
         (value.is_array() && std::all_of(value.begin(), value.end(),
                                          [](const Json& item) { return item.is_string(); }));
}

// Lookup is by member name alone, whatever object holds the member.
bool kind_ok(const std::string& key, const Json& value) {
  if (kTextKeys.count(key)) {
    // "address" is a list on the TUN inbound and the WireGuard endpoint from 1.10/1.11.
    return value.is_string() || (key == "address" && is_list(value));
  }
  if (kFlagKeys.count(key)) {
    return value.is_boolean();
  }
  if (kPortKeys.count(key)) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535;
  }
  if (kListKeys.count(key)) {
    // "rule_set" is also the route's list of rule-set objects.
    return is_list(value) || (key == "rule_set" && value.is_array());
  }
  // Names in none of the sets accept any JSON kind.
  return true;
}

// Walks depth first, arrays in element order and objects in sorted member order, returning the
// first mismatch or an empty string.
std::string check_kinds(const Json& node, const std::string& where) {
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      auto fault = check_kinds(node[i], where + "[" + std::to_string(i) + "]");
      if (!fault.empty()) {
        return fault;
      }
    }
    return "";
  }
  if (!node.is_object()) {
    return "";
  }
  for (const auto& [key, value] : node.items()) {
    const std::string path = where.empty() ? key : std::string(where).append(".").append(key);
    if (!kind_ok(key, value)) {
      // The message names the path and the JSON type found.
      return path + ": json: cannot unmarshal " + value.type_name();
    }
    if (auto fault = check_kinds(value, path); !fault.empty()) {
      return fault;
    }
  }
  return "";
}

}  // namespace

// "1.11.4" and "1.12.0-beta.3" are accepted (a character after the patch must be '-'); "1.11" and
// "1.11.4x" are refused. The release argument is written only on success.
bool parse_release(const std::string& text, Release& release) {
  Release parsed;
  char rest = '\0';
  const int n =
      std::sscanf(text.c_str(), "%d.%d.%d%c", &parsed.major, &parsed.minor, &parsed.patch, &rest);
  if (n < 3 || (n == 4 && rest != '-') || parsed.major < 0 || parsed.minor < 0) {
    return false;
  }
  release = parsed;
  return true;
}

Fault check_document(const std::string& text, const Release& release) {
  // Parsing without exceptions; malformed text yields a discarded value in place of throwing.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    return {true, "invalid character in JSON document", ""};
  }
  if (!document.is_object()) {
    return {true,
            "json: cannot unmarshal " + std::string(document.type_name()) +
                " into Go value of type option.Options",
            ""};
  }
  // Kind mismatches are checked before the release-specific decode, so they win over unknown
  // fields.
  if (auto fault = check_kinds(document, ""); !fault.empty()) {
    return {true, fault, ""};
  }
  return Checker(release).run(document);
}

}  // namespace corvane::standin
