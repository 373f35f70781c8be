#include "vpn/ip_literal.h"

#include <cctype>
#include <cstddef>
#include <vector>

namespace corvane::vpn {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool is_v4_part(std::string_view part) {
  if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
    return false;
  }
  int value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool is_ipv4(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) {
    return false;
  }
  for (const auto part : parts) {
    if (!is_v4_part(part)) {
      return false;
    }
  }
  return true;
}

bool is_hex_group(std::string_view group) {
  if (group.empty() || group.size() > 4) {
    return false;
  }
  for (const char c : group) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
  }
  return true;
}

// Counts the 16-bit groups of one side of "::"; -1 when a group is malformed. An IPv4 tail
// counts as two groups and is allowed only as the very last group of the address.
int count_groups(std::string_view side, bool holds_last_group) {
  if (side.empty()) {
    return 0;
  }
  const auto groups = split(side, ':');
  int count = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const bool last = holds_last_group && i + 1 == groups.size();
    if (last && groups[i].find('.') != std::string_view::npos) {
      if (!is_ipv4(groups[i])) {
        return -1;
      }
      count += 2;
    } else if (is_hex_group(groups[i])) {
      count += 1;
    } else {
      return -1;
    }
  }
  return count;
}

}  // namespace

bool is_ipv6_literal(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    return count_groups(text, true) == 8;
  }
  if (text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  const int before = count_groups(text.substr(0, gap), false);
  const int after = count_groups(text.substr(gap + 2), true);
  // "::" stands for at least one group of zeros.
  return before >= 0 && after >= 0 && before + after <= 7;
}

bool is_ip_literal(std::string_view text) {
  return is_ipv4(text) || is_ipv6_literal(text);
}

}  // namespace corvane::vpn
