#include "service/messages.h"

#include <nlohmann/json.hpp>

#include "common/json_tree.h"

namespace corvane::service {
namespace {

using common::JsonNode;

std::string as_json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes a tree back as compact JSON, members in their order with duplicates kept, so the
// dispatcher reads the arguments exactly as the client wrote them.
void write(const JsonNode& node, std::string& out) {
  switch (node.kind) {
    case JsonNode::Kind::Null:
      out += "null";
      return;
    case JsonNode::Kind::Boolean:
      out += node.boolean ? "true" : "false";
      return;
    case JsonNode::Kind::Negative:
      out += std::to_string(node.negative);
      return;
    case JsonNode::Kind::Unsigned:
      out += std::to_string(node.unsigned_);
      return;
    case JsonNode::Kind::Floating:
      out += nlohmann::json(node.floating).dump();
      return;
    case JsonNode::Kind::String:
      out += as_json_string(node.text);
      return;
    case JsonNode::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        out += i == 0 ? "" : ",";
        write(node.items[i], out);
      }
      out += ']';
      return;
    case JsonNode::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        out += i == 0 ? "" : ",";
        out += as_json_string(node.members[i].name);
        out += ':';
        write(node.members[i].value, out);
      }
      out += '}';
      return;
  }
}

const JsonNode* member(const JsonNode& object, std::string_view name) {
  const JsonNode* found = nullptr;
  for (const auto& [key, value] : object.members) {
    if (key == name) {
      if (found != nullptr) {
        return nullptr;  // given twice: neither counts
      }
      found = &value;
    }
  }
  return found;
}

}  // namespace

common::Outcome<Request> read_request(std::string_view text) {
  if (common::nests_deeper_than(text, common::kMaxJsonDepth)) {
    return common::Failure{"a request nests too deep"};
  }
  auto tree = common::parse_json_tree(text);
  if (!tree.ok()) {
    return common::Failure{"a request is not JSON: " + tree.error()};
  }
  const JsonNode& root = tree.value();
  if (root.kind != JsonNode::Kind::Object) {
    return common::Failure{"a request is not a JSON object"};
  }
  const JsonNode* id = member(root, "id");
  if (id == nullptr || id->kind != JsonNode::Kind::Unsigned || id->unsigned_ == 0) {
    return common::Failure{"a request has no positive integer id"};
  }
  const JsonNode* command = member(root, "command");
  if (command == nullptr || command->kind != JsonNode::Kind::String) {
    return common::Failure{"a request has no command name"};
  }
  Request request;
  request.id = id->unsigned_;
  request.command = command->text;
  if (const JsonNode* args = member(root, "args"); args != nullptr) {
    request.args_json.clear();
    write(*args, request.args_json);
  }
  return request;
}

std::string request_json(const Request& request) {
  return R"({"id":)" + std::to_string(request.id) + R"(,"command":)" +
         as_json_string(request.command) + R"(,"args":)" + request.args_json + "}";
}

std::string answer_json(std::uint64_t id, bool ok, std::string_view value_json) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":)" + (ok ? "true" : "false") + R"(,"value":)" +
         std::string(value_json) + "}";
}

std::string refusal_json(std::string_view text) {
  return answer_json(0, false, as_json_string(text));
}

std::string event_json(const vpn::VpnStatus& status) {
  return R"({"event":"tunnel","status":)" + vpn::status_json(status) + "}";
}

common::Outcome<Incoming> read_incoming(std::string_view text) {
  const auto frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_object()) {
    return common::Failure{"the service sent something that is not a JSON object"};
  }
  Incoming incoming;
  if (const auto event = frame.find("event"); event != frame.end()) {
    const auto status = frame.find("status");
    if (*event != "tunnel" || status == frame.end()) {
      return common::Failure{"the service sent an unknown event"};
    }
    auto record = vpn::read_status_json(status->dump());
    if (!record.ok()) {
      return common::Failure{record.error()};
    }
    incoming.kind = Incoming::Kind::Event;
    incoming.status = std::move(record).value();
    return incoming;
  }
  const auto id = frame.find("id");
  const auto ok = frame.find("ok");
  const auto value = frame.find("value");
  if (id == frame.end() || !id->is_number_unsigned() || ok == frame.end() || !ok->is_boolean() ||
      value == frame.end()) {
    return common::Failure{"the service sent an answer without id, ok and value"};
  }
  incoming.id = id->get<std::uint64_t>();
  incoming.ok = ok->get<bool>();
  incoming.value_json = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return incoming;
}

}  // namespace corvane::service
