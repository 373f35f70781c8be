#include "vpn/traffic_check.h"

#include <algorithm>
#include <cctype>

#include "platform/loopback_http.h"

#ifndef CORVANE_SERVICE_BASE_URL
#error "CORVANE_SERVICE_BASE_URL must be set by the build"
#endif

namespace corvane::vpn {
namespace {

// The control interface answers after sing-box's own timeout; this much more is allowed for it.
constexpr std::chrono::milliseconds kAnswerGrace{1000};
constexpr std::chrono::milliseconds kLongestTest{32767};

std::string query_escaped(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    }
  }
  return escaped;
}

}  // namespace

std::string traffic_check_url() {
  return std::string(CORVANE_SERVICE_BASE_URL) + "/";
}

common::Done check_traffic(const ControlApi& api, const std::string& url,
                           std::chrono::milliseconds timeout) {
  timeout = std::clamp(timeout, std::chrono::milliseconds(1), kLongestTest);
  const std::string target = "/proxies/proxy/delay?url=" + query_escaped(url) +
                             "&timeout=" + std::to_string(timeout.count());
  const platform::LoopbackAnswer answer = platform::loopback_get(
      api.port, target, {{"Authorization", "Bearer " + api.secret}}, timeout + kAnswerGrace);
  if (!answer.error.empty()) {
    return common::Failure{"sing-box's control interface did not answer: " + answer.error};
  }
  switch (answer.status) {
    case 200:
      if (answer.body.find("\"delay\"") != std::string::npos) {
        return common::done();
      }
      break;
    case 504:
      return common::Failure{"nothing came back through the tunnel within " +
                             std::to_string(timeout.count()) + " ms"};
    case 503:
      return common::Failure{"the page could not be fetched through the tunnel"};
    case 401:
      return common::Failure{"sing-box's control interface refused our secret"};
    default:
      break;
  }
  return common::Failure{"sing-box's control interface answered with status " +
                         std::to_string(answer.status)};
}

}  // namespace corvane::vpn
