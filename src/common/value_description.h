#pragma once
// How the request reader names a value it did not expect, in its error texts:
// string "abc", integer `5`, floating point `443.0`, boolean `true`, null, sequence, map.

#include <string>

#include "common/json_tree.h"

namespace corvane::common {

std::string describe_value(const JsonNode& node);

// Shortest text that reads back as the same double, always with a decimal point or an
// exponent: 443.0, 1.5, 0.0001, 1e300, 1.8446744073709552e19, -0.0.
std::string float_text(double value);

// A string shown the way a debug print quotes it: double quotes, escapes for quotes,
// backslashes and control characters.
std::string quoted_text(const std::string& text);

}  // namespace corvane::common
