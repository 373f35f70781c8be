#include "common/value_description.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvane::common {
namespace {

std::string non_finite_text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  return value < 0 ? "-inf" : "inf";
}

// Splits the shortest round-trip form into its digits and the decimal exponent, so that the
// value is 0.DIGITS × 10^point (point = position of the decimal point in DIGITS).
void shortest_digits(double magnitude, std::string& digits, int& point) {
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  const auto e = text.find('e');
  digits.clear();
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') {
      digits += text[i];
    }
  }
  point = std::atoi(text.c_str() + e + 1) + 1;
}

}  // namespace

std::string float_text(double value) {
  if (!std::isfinite(value)) {
    return non_finite_text(value);
  }
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about chains of operator+ here.
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0.0) {
    return out.append("0.0");
  }
  std::string digits;
  int point = 0;
  shortest_digits(std::fabs(value), digits, point);
  const int length = static_cast<int>(digits.size());
  if (length <= point && point <= 16) {  // 1234e7 -> 12340000000.0
    return out.append(digits).append(point - length, '0').append(".0");
  }
  if (0 < point && point <= 16) {  // 1234e-2 -> 12.34
    return out.append(digits, 0, point).append(".").append(digits, point);
  }
  if (-5 < point && point <= 0) {  // 1234e-6 -> 0.001234
    return out.append("0.").append(-point, '0').append(digits);
  }
  out.append(digits, 0, 1);
  if (length > 1) {
    out.append(".").append(digits, 1);  // 1.234e33, or 1e30
  }
  return out.append("e").append(std::to_string(point - 1));
}

std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string describe_value(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null:
      return "null";
    case JsonNode::Kind::Boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::Negative:
      return "integer `" + std::to_string(node.negative) + "`";
    case JsonNode::Kind::Unsigned:
      return "integer `" + std::to_string(node.unsigned_) + "`";
    case JsonNode::Kind::Floating:
      return "floating point `" + float_text(node.floating) + "`";
    case JsonNode::Kind::String:
      return "string " + quoted_text(node.text);
    case JsonNode::Kind::Array:
      return "sequence";
    case JsonNode::Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace corvane::common
