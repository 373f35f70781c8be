#include "vpn/request_reader.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "common/value_description.h"
#include "vpn/ip_literal.h"

namespace corvane::vpn {
namespace {

using Kind = common::JsonNode::Kind;
using Error = std::optional<std::string>;  // empty when the value was taken

std::string invalid_type(const common::JsonNode& found, std::string_view expected) {
  return "invalid type: " + common::describe_value(found) + ", expected " + std::string(expected);
}

Error read_text(const common::JsonNode& node, std::string& out) {
  if (node.kind != Kind::String) {
    return invalid_type(node, "a string");
  }
  out = node.text;
  return std::nullopt;
}

// A text that is handed to sing-box or shown: a NUL would end it early in one place and not in
// another.
Error read_text_without_nul(const common::JsonNode& node, std::string& out) {
  if (node.kind == Kind::String && node.text.find('\0') != std::string::npos) {
    return "invalid value: " + common::describe_value(node) + ", expected a text without NUL";
  }
  return read_text(node, out);
}

// No tunnel can reach a server without a host: refused here, before a running tunnel is
// touched for it.
Error read_host(const common::JsonNode& node, std::string& out) {
  if (node.kind == Kind::String && node.text.empty()) {
    return "invalid value: " + common::describe_value(node) + ", expected a server host";
  }
  return read_text_without_nul(node, out);
}

Error read_port(const common::JsonNode& node, std::uint16_t& out) {
  switch (node.kind) {
    case Kind::Unsigned:
      if (node.unsigned_ > 0xFFFF) {
        return "invalid value: " + common::describe_value(node) + ", expected u16";
      }
      out = static_cast<std::uint16_t>(node.unsigned_);
      return std::nullopt;
    case Kind::Negative:
      return "invalid value: " + common::describe_value(node) + ", expected u16";
    default:
      return invalid_type(node, "u16");
  }
}

// One member of a record: its JSON name, whether it may be left out, and how to read it.
template <class Record>
struct Field {
  std::string_view name;
  bool optional;
  std::function<Error(const common::JsonNode&, Record&)> read;
  // Members added after the positional form was fixed are read by name only, so an array keeps
  // the length it always had.
  bool positional = true;
};

template <class Record>
Field<Record> text_field(std::string_view name, std::string Record::*member) {
  return {name, false,
          [member](const common::JsonNode& n, Record& r) { return read_text(n, r.*member); }};
}

template <class Record>
Error read_object(const common::JsonNode& node, const std::vector<Field<Record>>& fields,
                  Record& out) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [name, value] : node.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) {
        continue;
      }
      if (seen[i]) {
        return "duplicate field `" + name + "`";
      }
      seen[i] = true;
      if (Error error = fields[i].read(value, out)) {
        return error;
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && !fields[i].optional) {
      return "missing field `" + std::string(fields[i].name) + "`";
    }
  }
  return std::nullopt;
}

template <class Record>
Error read_positional(const common::JsonNode& node, const std::vector<Field<Record>>& fields,
                      std::string_view struct_name, Record& out) {
  const std::size_t count = node.items.size();
  const auto wanted = static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [](const auto& f) { return f.positional; }));
  for (std::size_t i = 0; i < wanted; ++i) {
    if (i >= count) {
      return "invalid length " + std::to_string(count) + ", expected struct " +
             std::string(struct_name) + " with " + std::to_string(wanted) + " elements";
    }
    if (Error error = fields[i].read(node.items[i], out)) {
      return error;
    }
  }
  if (count > wanted) {
    return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
  }
  return std::nullopt;
}

// `object_fields` are read from the object form, `fields` alone from the positional form (members
// added later exist only by name, so the positional form keeps its length).
template <class Record>
common::Outcome<Record> read_record(const common::JsonNode& node,
                                    const std::vector<Field<Record>>& fields,
                                    std::string_view struct_name,
                                    const std::vector<Field<Record>>* object_fields = nullptr) {
  Record record{};
  Error error;
  if (node.kind == Kind::Object) {
    error = read_object(node, object_fields != nullptr ? *object_fields : fields, record);
  } else if (node.kind == Kind::Array) {
    error = read_positional(node, fields, struct_name, record);
  } else {
    error = invalid_type(node, "struct " + std::string(struct_name));
  }
  if (error) {
    return common::Failure{std::move(*error)};
  }
  return record;
}

const std::vector<Field<ServerInfo>>& server_fields() {
  static const std::vector<Field<ServerInfo>> fields = {
      text_field("id", &ServerInfo::id),
      {"name", false,
       [](const common::JsonNode& n, ServerInfo& r) { return read_text_without_nul(n, r.name); }},
      {"host", false,
       [](const common::JsonNode& n, ServerInfo& r) { return read_host(n, r.host); }},
      {"port", false,
       [](const common::JsonNode& n, ServerInfo& r) { return read_port(n, r.port); }},
      text_field("country", &ServerInfo::country),
      text_field("city", &ServerInfo::city),
      text_field("xray_uuid", &ServerInfo::xray_uuid),
      text_field("xray_public_key", &ServerInfo::xray_public_key),
      text_field("xray_short_id", &ServerInfo::xray_short_id),
      text_field("wg_public_key", &ServerInfo::wg_public_key),
  };
  return fields;
}

const std::vector<Field<RouteRule>>& rule_fields() {
  static const std::vector<Field<RouteRule>> fields = {
      text_field("rule_type", &RouteRule::rule_type),
      text_field("value", &RouteRule::value),
      text_field("action", &RouteRule::action),
  };
  return fields;
}

Error read_rules(const common::JsonNode& node, std::optional<std::vector<RouteRule>>& out) {
  if (node.kind == Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  if (node.kind != Kind::Array) {
    return invalid_type(node, "a sequence");
  }
  std::vector<RouteRule> rules;
  rules.reserve(node.items.size());
  for (const common::JsonNode& item : node.items) {
    auto rule = read_route_rule(item);
    if (!rule.ok()) {
      return rule.error();
    }
    rules.push_back(std::move(rule).value());
  }
  out = std::move(rules);
  return std::nullopt;
}

// The remote resolver is reached by its address through the tunnel: a name would need a resolver
// of its own first, and any other text would end up inside the document's resolver address.
Error read_dns_server(const common::JsonNode& node, std::optional<std::string>& out) {
  if (node.kind == Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (Error error = read_text(node, text)) {
    return error;
  }
  if (!is_ip_literal(text)) {
    return "invalid value: " + common::describe_value(node) + ", expected an IP address";
  }
  out = std::move(text);
  return std::nullopt;
}

// The name sent in the TLS handshake and checked against the server's certificate.
Error read_tls_server_name(const common::JsonNode& node, std::optional<std::string>& out) {
  if (node.kind == Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (node.kind == Kind::String && node.text.empty()) {
    return "invalid value: " + common::describe_value(node) + ", expected a server name";
  }
  if (Error error = read_text_without_nul(node, text)) {
    return error;
  }
  out = std::move(text);
  return std::nullopt;
}

const std::vector<Field<ConnectParams>>& params_fields() {
  static const std::vector<Field<ConnectParams>> fields = {
      {"server", false,
       [](const common::JsonNode& n, ConnectParams& r) -> Error {
         auto server = read_server_info(n);
         if (!server.ok()) {
           return server.error();
         }
         r.server = std::move(server).value();
         return std::nullopt;
       }},
      text_field("protocol", &ConnectParams::protocol),
      text_field("transport", &ConnectParams::transport),
      {"preset_rules", true,
       [](const common::JsonNode& n, ConnectParams& r) { return read_rules(n, r.preset_rules); }},
      {"dns_server", true,
       [](const common::JsonNode& n, ConnectParams& r) { return read_dns_server(n, r.dns_server); },
       false},
      {"tls_server_name", true,
       [](const common::JsonNode& n, ConnectParams& r) {
         return read_tls_server_name(n, r.tls_server_name);
       },
       false},
  };
  return fields;
}

const std::vector<Field<WireGuardClient>>& wireguard_fields() {
  static const std::vector<Field<WireGuardClient>> fields = {
      text_field("private_key", &WireGuardClient::private_key),
      text_field("address", &WireGuardClient::address),
  };
  return fields;
}

const std::vector<Field<ConnectParams>>& params_object_fields() {
  static const std::vector<Field<ConnectParams>> fields = [] {
    std::vector<Field<ConnectParams>> all = params_fields();
    all.push_back({"wireguard", true, [](const common::JsonNode& n, ConnectParams& r) -> Error {
                     if (n.kind == Kind::Null) {
                       r.wireguard.reset();
                       return std::nullopt;
                     }
                     if (n.kind != Kind::Object) {
                       return invalid_type(n, "struct WireGuardClient");
                     }
                     WireGuardClient client;
                     if (Error error = read_object(n, wireguard_fields(), client)) {
                       return error;
                     }
                     r.wireguard = std::move(client);
                     return std::nullopt;
                   }});
    return all;
  }();
  return fields;
}

}  // namespace

common::Outcome<ServerInfo> read_server_info(const common::JsonNode& node) {
  return read_record(node, server_fields(), "ServerInfo");
}

common::Outcome<RouteRule> read_route_rule(const common::JsonNode& node) {
  return read_record(node, rule_fields(), "RouteRule");
}

common::Outcome<ConnectParams> read_connect_params(const common::JsonNode& node) {
  return read_record(node, params_fields(), "ConnectParams", &params_object_fields());
}

}  // namespace corvane::vpn
