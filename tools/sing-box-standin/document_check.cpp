#include "document_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace corvane::standin {
namespace {

using Json = nlohmann::json;

const std::set<std::string> kTextKeys = {"address",        "detour",
                                         "fingerprint",    "final",
                                         "flow",           "inet4_address",
                                         "interface_name", "level",
                                         "path",           "peer_public_key",
                                         "private_key",    "protocol",
                                         "public_key",     "server",
                                         "server_name",    "service_name",
                                         "short_id",       "stack",
                                         "strategy",       "tag",
                                         "type",           "uuid"};
const std::set<std::string> kFlagKeys = {
    "auto_detect_interface",      "auto_route",   "enabled",  "sniff",
    "sniff_override_destination", "strict_route", "timestamp"};
const std::set<std::string> kPortKeys = {"server_port", "mtu"};
// sing-box accepts one string or a list of strings here.
const std::set<std::string> kListKeys = {"domain",   "domain_keyword", "domain_suffix",
                                         "geoip",    "ip_cidr",        "local_address",
                                         "outbound", "process_name"};
const std::set<std::string> kObjectKeys = {"dns",     "log",  "route",    "tls",
                                           "reality", "utls", "transport"};
const std::set<std::string> kArrayKeys = {"inbounds", "outbounds", "rules", "servers"};
const std::set<std::string> kOutboundTypes = {"vless", "wireguard", "direct", "block", "dns"};

bool is_list(const Json& value) {
  if (value.is_string()) {
    return true;
  }
  if (!value.is_array()) {
    return false;
  }
  for (const Json& item : value) {
    if (!item.is_string()) {
      return false;
    }
  }
  return true;
}

// Whether the member's JSON kind is what sing-box reads it as.
bool kind_ok(const std::string& key, const Json& value) {
  if (kTextKeys.count(key)) {
    return value.is_string();
  }
  if (kFlagKeys.count(key)) {
    return value.is_boolean();
  }
  if (kPortKeys.count(key)) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535;
  }
  if (kListKeys.count(key)) {
    return is_list(value);
  }
  if (kObjectKeys.count(key)) {
    return value.is_object();
  }
  if (kArrayKeys.count(key)) {
    return value.is_array();
  }
  return true;
}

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
      return path + ": json: cannot unmarshal " + value.type_name();
    }
    if (auto fault = check_kinds(value, path); !fault.empty()) {
      return fault;
    }
  }
  return "";
}

// Go's base64.StdEncoding as sing-box decodes a WireGuard key, then the 32 bytes the key must
// come to (a placeholder such as "PLACEHOLDER_CLIENT_KEY" fails at its "_").
std::string key_fault(const std::string& key) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t data = std::min(key.find('='), key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i < data ? kAlphabet.find(key[i]) == std::string::npos : key[i] != '=') {
      return "illegal base64 data at input byte " + std::to_string(i);
    }
  }
  if (key.size() % 4 != 0 || key.size() - data > 2) {
    return "illegal base64 data at input byte " + std::to_string(data);
  }
  if (data * 6 / 8 != 32) {
    return "key must be 32 bytes, got " + std::to_string(data * 6 / 8);
  }
  return "";
}

std::string check_server(const Json& out, const std::string& where) {
  if (out.value("server", "").empty()) {
    return where + ": missing server address";
  }
  if (out.value("server_port", 0) == 0) {
    return where + ": missing server port";
  }
  return "";
}

std::string check_wireguard_keys(const Json& out, const std::string& where) {
  for (const auto& [key, label] :
       {std::pair{"private_key", "private key"}, std::pair{"peer_public_key", "peer public key"}}) {
    if (auto fault = key_fault(out.value(key, "")); !fault.empty()) {
      return where + ": decode " + label + ": " + fault;
    }
  }
  return "";
}

std::string check_outbounds(const Json& outbounds) {
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const Json& out = outbounds[i];
    const std::string where = "outbounds[" + std::to_string(i) + "]";
    const std::string type = out.value("type", "");
    if (kOutboundTypes.count(type) == 0) {
      return std::string(where).append(": unknown outbound type: ").append(type);
    }
    if (type == "vless" || type == "wireguard") {
      if (auto fault = check_server(out, where); !fault.empty()) {
        return fault;
      }
    }
    if (type == "wireguard") {
      if (auto fault = check_wireguard_keys(out, where); !fault.empty()) {
        return fault;
      }
    }
  }
  return "";
}

// netip.ParsePrefix, or failing that netip.ParseAddr, as sing-box reads an ip_cidr item; only
// the IPv4 forms are written by this client, IPv6 ones are taken on trust.
bool ip_or_prefix(const std::string& text) {
  if (text.find(':') != std::string::npos) {
    return text.find_first_not_of("0123456789abcdefABCDEF:./") == std::string::npos;
  }
  const auto slash = text.find('/');
  const std::string address = text.substr(0, slash);
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = address.find('.', start);
    const std::string part = address.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos ||
        (part.size() > 1 && part[0] == '0') || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts != 4) {
    return false;
  }
  if (slash == std::string::npos) {
    return true;
  }
  const std::string bits = text.substr(slash + 1);
  return !bits.empty() && bits.size() <= 2 &&
         bits.find_first_not_of("0123456789") == std::string::npos &&
         (bits.size() == 1 || bits[0] != '0') && std::stoi(bits) <= 32;
}

std::string check_route_rules(const Json& route) {
  const Json rules = route.value("rules", Json::array());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Json cidrs = rules[i].value("ip_cidr", Json::array());
    const Json list = cidrs.is_string() ? Json::array({cidrs}) : cidrs;
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (!ip_or_prefix(list[j].get<std::string>())) {
        return "initialize router: parse rule[" + std::to_string(i) + "]: ipcidr: parse [" +
               std::to_string(j) + "]: netip.ParsePrefix(\"" + list[j].get<std::string>() +
               "\"): invalid prefix";
      }
    }
  }
  return "";
}

std::string check_inbounds(const Json& inbounds) {
  for (std::size_t i = 0; i < inbounds.size(); ++i) {
    const Json& in = inbounds[i];
    if (in.value("type", "") == "tun" && !in.contains("inet4_address")) {
      return "inbounds[" + std::to_string(i) + "]: missing interface address";
    }
  }
  return "";
}

}  // namespace

std::string check_document(const std::string& text) {
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    return "invalid character in JSON document";
  }
  if (!document.is_object()) {
    return "json: cannot unmarshal " + std::string(document.type_name()) +
           " into Go value of type option.Options";
  }
  if (auto fault = check_kinds(document, ""); !fault.empty()) {
    return fault;
  }
  if (auto fault = check_outbounds(document.value("outbounds", Json::array())); !fault.empty()) {
    return fault;
  }
  if (auto fault = check_route_rules(document.value("route", Json::object())); !fault.empty()) {
    return fault;
  }
  return check_inbounds(document.value("inbounds", Json::array()));
}

}  // namespace corvane::standin
