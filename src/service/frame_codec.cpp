#include "service/frame_codec.h"

#include <cstdint>

namespace corvane::service {
namespace {

std::size_t read_length(std::string_view header) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
    length = (length << 8) | static_cast<std::uint8_t>(header[i]);
  }
  return length;
}

std::string length_fault(std::size_t length) {
  if (length == 0) {
    return "a frame of zero bytes";
  }
  return "a frame of " + std::to_string(length) + " bytes (at most " +
         std::to_string(kMaxFrameBytes) + ")";
}

}  // namespace

common::Outcome<std::string> encode_frame(std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxFrameBytes) {
    return common::Failure{"cannot send " + length_fault(payload.size())};
  }
  std::string frame(kFrameHeaderBytes, '\0');
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
    frame[i] = static_cast<char>((length >> (8 * (kFrameHeaderBytes - 1 - i))) & 0xFF);
  }
  frame.append(payload);
  return frame;
}

common::Done FrameReader::feed(std::string_view bytes, std::vector<std::string>& frames) {
  if (!failure_.empty()) {
    return common::Failure{failure_};
  }
  buffer_.append(bytes);
  std::size_t start = 0;
  while (buffer_.size() - start >= kFrameHeaderBytes) {
    const std::size_t length = read_length(std::string_view(buffer_).substr(start));
    if (length == 0 || length > kMaxFrameBytes) {
      failure_ = "received " + length_fault(length);
      buffer_.clear();
      return common::Failure{failure_};
    }
    if (buffer_.size() - start - kFrameHeaderBytes < length) {
      break;
    }
    frames.push_back(buffer_.substr(start + kFrameHeaderBytes, length));
    start += kFrameHeaderBytes + length;
  }
  buffer_.erase(0, start);
  return common::done();
}

}  // namespace corvane::service
