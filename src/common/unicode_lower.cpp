#include "common/unicode_lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace corvane::common {
namespace {

struct LowerRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

constexpr LowerRun kRuns[] = {
#include "common/unicode_lower_table.inc"
};

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr CodeRange kCased[] = {
#include "common/unicode_cased_table.inc"
};

constexpr CodeRange kIgnorable[] = {
#include "common/unicode_ignorable_table.inc"
};

constexpr std::uint32_t kCapitalSigma = 0x03A3;
constexpr std::uint32_t kSmallSigma = 0x03C3;
constexpr std::uint32_t kFinalSigma = 0x03C2;
constexpr std::uint32_t kCapitalIWithDot = 0x0130;

std::uint32_t simple_lower(std::uint32_t cp) {
  const auto* run =
      std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                       [](std::uint32_t c, const LowerRun& r) { return c < r.first; });
  if (run == std::begin(kRuns)) {
    return cp;
  }
  --run;
  if (cp > run->last || (cp - run->first) % run->stride != 0) {
    return cp;
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

struct Decoded {
  std::uint32_t cp;
  std::size_t length;
  bool valid;
};

Decoded decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t length = b0 < 0x80           ? 1
                       : (b0 >> 5) == 0x6  ? 2
                       : (b0 >> 4) == 0xE  ? 3
                       : (b0 >> 3) == 0x1E ? 4
                                           : 0;
  if (length == 0 || i + length > s.size()) {
    return {b0, 1, false};
  }
  std::uint32_t cp = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return {b0, 1, false};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

void encode(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool in_ranges(const CodeRange* begin, const CodeRange* end, std::uint32_t cp) {
  const auto* range = std::upper_bound(
      begin, end, cp, [](std::uint32_t c, const CodeRange& r) { return c < r.first; });
  return range != begin && cp <= (range - 1)->last;
}

bool is_cased(std::uint32_t cp) {
  return in_ranges(std::begin(kCased), std::end(kCased), cp);
}

// Marks and format characters a word may contain without ending (apostrophes, accents).
bool is_case_ignorable(std::uint32_t cp) {
  return in_ranges(std::begin(kIgnorable), std::end(kIgnorable), cp);
}

// Capital sigma becomes final sigma at the end of a word: a cased letter before it (skipping
// ignorable characters) and none after it.
bool ends_word(const std::vector<std::uint32_t>& cps, std::size_t at) {
  auto cased_before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(cps[i])) {
      continue;
    }
    cased_before = is_cased(cps[i]);
    break;
  }
  if (!cased_before) {
    return false;
  }
  for (std::size_t i = at + 1; i < cps.size(); ++i) {
    if (is_case_ignorable(cps[i])) {
      continue;
    }
    return !is_cased(cps[i]);
  }
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // Code points, with invalid bytes kept as markers so they can be copied back unchanged.
  std::vector<std::uint32_t> cps;
  std::vector<std::optional<char>> raw;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    cps.push_back(d.valid ? d.cp : 0xFFFFFFFF);
    raw.push_back(d.valid ? std::nullopt : std::optional<char>(text[i]));
    i += d.length;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const std::uint32_t cp = cps[i];
    if (raw[i]) {
      out += *raw[i];
    } else if (cp == kCapitalIWithDot) {
      out += "i\xCC\x87";  // i + combining dot above
    } else if (cp == kCapitalSigma) {
      encode(ends_word(cps, i) ? kFinalSigma : kSmallSigma, out);
    } else {
      encode(simple_lower(cp), out);
    }
  }
  return out;
}

}  // namespace corvane::common
