#include "common/json_tree.h"

#include <nlohmann/json.hpp>

namespace corvane::common {
namespace {

using Json = nlohmann::json;

JsonNode node_of(JsonNode::Kind kind) {
  JsonNode node;
  node.kind = kind;
  return node;
}

// Builds the tree from parser events. Pointers on the stack stay valid because a container
// only grows while it is the innermost open one.
class TreeBuilder {
 public:
  JsonNode root;
  std::string error;

  bool null() { return add(JsonNode{}); }
  bool boolean(bool value) {
    JsonNode node = node_of(JsonNode::Kind::Boolean);
    node.boolean = value;
    return add(std::move(node));
  }
  bool number_integer(Json::number_integer_t value) {
    JsonNode node = node_of(JsonNode::Kind::Negative);
    node.negative = value;
    return add(std::move(node));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    JsonNode node = node_of(JsonNode::Kind::Unsigned);
    node.unsigned_ = value;
    return add(std::move(node));
  }
  bool number_float(Json::number_float_t value, const Json::string_t& /*raw*/) {
    JsonNode node = node_of(JsonNode::Kind::Floating);
    node.floating = value;
    return add(std::move(node));
  }
  bool string(Json::string_t& value) {
    JsonNode node = node_of(JsonNode::Kind::String);
    node.text = std::move(value);
    return add(std::move(node));
  }
  bool binary(Json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open(JsonNode::Kind::Object); }
  bool key(Json::string_t& name) {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(JsonNode::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  std::vector<JsonNode*> open_;
  std::string pending_key_;

  JsonNode* add_node(JsonNode node) {
    if (open_.empty()) {
      root = std::move(node);
      return &root;
    }
    JsonNode& parent = *open_.back();
    if (parent.kind == JsonNode::Kind::Array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    parent.members.push_back({std::move(pending_key_), std::move(node)});
    return &parent.members.back().value;
  }
  bool add(JsonNode node) {
    add_node(std::move(node));
    return true;
  }
  bool open(JsonNode::Kind kind) {
    if (open_.size() >= kMaxJsonDepth) {
      error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    open_.push_back(add_node(node_of(kind)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

Outcome<JsonNode> parse_json_tree(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept whatever follows it.
  // JSON text never holds one outside a string, and inside a string it must be escaped.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Failure{"unexpected NUL byte at offset " + std::to_string(nul)};
  }
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    builder.error = ex.what();
  }
  if (!ok) {
    return Failure{builder.error.empty() ? std::string("malformed JSON") : builder.error};
  }
  return std::move(builder.root);
}

bool nests_deeper_than(std::string_view text, std::size_t levels) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace corvane::common
