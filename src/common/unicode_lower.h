#pragma once
// Full Unicode lower-casing of UTF-8 text (one-to-many mappings and the final-sigma rule
// included), as used for country codes in geoip rules.

#include <string>
#include <string_view>

namespace corvane::common {

// Invalid UTF-8 sequences are copied through unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace corvane::common
