#pragma once
// The argument object of a command call, and the JSON values a call answers with.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_tree.h"
#include "common/outcome.h"

namespace corvane::commands {

// No command needs more than a few kilobytes of arguments, while a tree costs far more memory
// than its text: larger texts are refused before they are parsed.
inline constexpr std::size_t kMaxArgumentsBytes = std::size_t{1024} * 1024;

// The call's arguments must be one JSON object of at most kMaxArgumentsBytes; anything else is
// refused with our own text.
common::Outcome<common::JsonNode> parse_arguments(std::string_view args_json);

// The member's value, or nullptr when the object has no such member.
const common::JsonNode* find_argument(const common::JsonNode& arguments, std::string_view key);

// A text as a compact JSON string value: errors reach the user interface in this form.
std::string json_string(std::string_view text);

}  // namespace corvane::commands
