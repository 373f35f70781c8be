#pragma once
// A JSON value read without losing anything a strict reader needs: members stay in their
// written order with duplicates kept, and integers stay apart from floating-point numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

namespace corvane::common {

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Boolean, Negative, Unsigned, Floating, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;    // Kind::Negative (integers below zero)
  std::uint64_t unsigned_ = 0;  // Kind::Unsigned (integers from zero up)
  double floating = 0.0;        // Kind::Floating (a fraction, an exponent, or out of 64-bit range)
  std::string text;             // Kind::String
  std::vector<JsonNode> items;  // Kind::Array
  std::vector<JsonMember> members;  // Kind::Object, in written order, duplicates kept
};

struct JsonMember {
  std::string name;
  JsonNode value;
};

// Deeper documents are refused: nothing this program reads nests more than a few levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses one complete JSON text: nothing but white space may follow the value, and a NUL byte
// anywhere is refused. The error is a short description of the syntax fault.
Outcome<JsonNode> parse_json_tree(std::string_view text);

// True when arrays and objects in `text` open more than `levels` deep, counted without building
// anything: a reader that recurses over a tree may only be handed texts this says are flat
// enough. Brackets inside strings do not count; the text need not be valid JSON.
bool nests_deeper_than(std::string_view text, std::size_t levels);

}  // namespace corvane::common
