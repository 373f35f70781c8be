#include "document_check.h"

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

std::string check_outbounds(const Json& outbounds) {
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const Json& out = outbounds[i];
    const std::string where = "outbounds[" + std::to_string(i) + "]";
    const std::string type = out.value("type", "");
    if (kOutboundTypes.count(type) == 0) {
      return std::string(where).append(": unknown outbound type: ").append(type);
    }
    if (type == "vless" || type == "wireguard") {
      if (!out.contains("server")) {
        return where + ": missing server address";
      }
      if (!out.contains("server_port")) {
        return where + ": missing server port";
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
  return check_inbounds(document.value("inbounds", Json::array()));
}

}  // namespace corvane::standin
