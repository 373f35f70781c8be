#include "vpn/records.h"

#include <nlohmann/json.hpp>

namespace corvane::vpn {

std::string_view state_text(VpnState state) {
  switch (state) {
    case VpnState::Disconnected:
      return "disconnected";
    case VpnState::Connecting:
      return "connecting";
    case VpnState::Connected:
      return "connected";
    case VpnState::Disconnecting:
      return "disconnecting";
    case VpnState::Error:
      return "error";
  }
  return "error";
}

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string status_json(const VpnStatus& status) {
  // ordered_json keeps insertion order: the reader on the other side expects this key order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = std::string(state_text(status.state));
  out["server"] = or_null(status.server);
  out["protocol"] = or_null(status.protocol);
  out["ip"] = or_null(status.ip);
  out["uptime_secs"] = or_null(status.uptime_secs);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane::vpn
