#pragma once
// The service's wire framing: a 4-byte big-endian length N (1 <= N <= kMaxFrameBytes), then N
// bytes of JSON. Pure: bytes in, whole frames out, so partial and merged reads are handled here
// once for both ends.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

namespace corvane::service {

inline constexpr std::size_t kMaxFrameBytes = std::size_t{1024} * 1024;
inline constexpr std::size_t kFrameHeaderBytes = 4;

// The frame carrying `payload`, or the reason it cannot be one (empty or over the limit).
common::Outcome<std::string> encode_frame(std::string_view payload);

class FrameReader {
 public:
  // Takes bytes as they arrived, in any split; every frame they complete is appended to `frames`.
  // A zero or oversized length fails, and the reader stays failed: the stream cannot be resynced.
  common::Done feed(std::string_view bytes, std::vector<std::string>& frames);
  // Part of a frame (its header or its body) has arrived and the rest has not.
  bool mid_frame() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
  std::string failure_;
};

}  // namespace corvane::service
