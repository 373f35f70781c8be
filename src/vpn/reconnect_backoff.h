#pragma once
// The wait before each attempt to bring a lost tunnel back.

#include <algorithm>
#include <chrono>

namespace corvane::vpn {

struct Backoff {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{15000};

  // The first attempt after a loss goes at once; after failed attempt `failed` (1, 2, …) the
  // next one waits first, then twice that, … never longer than `longest`.
  std::chrono::milliseconds after(unsigned failed) const {
    auto wait = first;
    for (unsigned i = 1; i < failed && wait < longest; ++i) {
      wait *= 2;
    }
    return std::min(wait, longest);
  }
};

}  // namespace corvane::vpn
