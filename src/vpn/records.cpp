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
    case VpnState::Reconnecting:
      return "reconnecting";
    case VpnState::Blocked:
      return "blocked";
    case VpnState::Disconnecting:
      return "disconnecting";
    case VpnState::Error:
      return "error";
  }
  return "error";
}

std::string_view cause_text(BlockCause cause) {
  switch (cause) {
    case BlockCause::Leftover:
      return "leftover";
    case BlockCause::Always:
      return "always";
    case BlockCause::Failed:
      break;
  }
  return "failed";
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
  if (status.state == VpnState::Blocked && status.cause) {
    out["cause"] = std::string(cause_text(*status.cause));
  }
  if (status.state == VpnState::Reconnecting) {
    out["attempt"] = status.attempt.value_or(1);
    out["waiting_for_network"] = status.waiting_for_network;
  }
  if (status.kill_switch_engaged) {
    out["kill_switch_engaged"] = true;
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvane::vpn
