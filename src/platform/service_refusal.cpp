#include "platform/service_refusal.h"

namespace corvane::platform {

std::string service_refusal(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      quoted += '?';
      continue;
    }
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return R"({"id":0,"ok":false,"value":")" + quoted + "\"}";
}

}  // namespace corvane::platform
