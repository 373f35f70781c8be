/*
 * Checks a command's argument text before any command reads it: size first, then JSON syntax, then
 * object kind, then unique member names. find_argument then looks members up by name, and
 * json_string quotes error texts for replies.
 */
#include "commands/arguments.h"

#include <nlohmann/json.hpp>

namespace corvane::commands {

common::Outcome<common::JsonNode> parse_arguments(std::string_view args_json) {
  if (args_json.size() > kMaxArgumentsBytes) {
    return common::Failure{"command arguments are too large: " + std::to_string(args_json.size()) +
                           " bytes (at most " + std::to_string(kMaxArgumentsBytes) + ")"};
  }
  auto tree = common::parse_json_tree(args_json);
  if (!tree.ok()) {
    return common::Failure{"command arguments are not valid JSON: " + tree.error()};
  }
  if (tree.value().kind != common::JsonNode::Kind::Object) {
    return common::Failure{"command arguments must be a JSON object"};
  }
  const auto& members = tree.value().members;
  // Each member is compared with every earlier one, so {"a":1,"a":2} fails on the second "a"; the
  // cost grows with the square of the member count.
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Which of two values was meant cannot be known; refuse rather than guess.
      if (members[j].name == members[i].name) {
        return common::Failure{"command argument `" + members[i].name + "` is given twice"};
      }
    }
  }
  return tree;
}

const common::JsonNode* find_argument(const common::JsonNode& arguments, std::string_view key) {
  // Linear scan returning the first match; names are unique only on objects that passed
  // parse_arguments, and nested objects are not checked.
  for (const auto& [name, value] : arguments.members) {
    if (name == key) {
      return &value;
    }
  }
  return nullptr;
}

// The replace handler puts U+FFFD in place of invalid UTF-8 instead of letting dump throw.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::commands
