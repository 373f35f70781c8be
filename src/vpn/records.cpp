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
  if (status.service_missing) {
    out["service_missing"] = true;
  }
  if (status.service_refused) {
    out["service_refused"] = true;
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

std::optional<VpnState> state_named(std::string_view text) {
  for (const VpnState state :
       {VpnState::Disconnected, VpnState::Connecting, VpnState::Connected, VpnState::Reconnecting,
        VpnState::Blocked, VpnState::Disconnecting, VpnState::Error}) {
    if (state_text(state) == text) {
      return state;
    }
  }
  return std::nullopt;
}

std::optional<std::string> text_or_none(const nlohmann::json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

bool flag(const nlohmann::json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

common::Outcome<VpnStatus> read_status_json(std::string_view text) {
  const auto record = nlohmann::json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    return common::Failure{"a status record is not a JSON object"};
  }
  const auto state = state_named(text_or_none(record, "state").value_or(""));
  if (!state) {
    return common::Failure{"a status record has no known state"};
  }
  VpnStatus status;
  status.state = *state;
  status.server = text_or_none(record, "server");
  status.protocol = text_or_none(record, "protocol");
  status.ip = text_or_none(record, "ip");
  if (const auto up = record.find("uptime_secs"); up != record.end() && up->is_number_unsigned()) {
    status.uptime_secs = up->get<std::uint64_t>();
  }
  const auto cause = text_or_none(record, "cause");
  if (status.state == VpnState::Blocked && cause) {
    status.cause =
        *cause == cause_text(BlockCause::Leftover) ? BlockCause::Leftover : BlockCause::Failed;
  }
  if (const auto attempt = record.find("attempt");
      attempt != record.end() && attempt->is_number_unsigned()) {
    status.attempt = attempt->get<unsigned>();
  }
  status.waiting_for_network = flag(record, "waiting_for_network");
  status.kill_switch_engaged = flag(record, "kill_switch_engaged");
  status.service_missing = flag(record, "service_missing");
  status.service_refused = flag(record, "service_refused");
  return status;
}

}  // namespace corvane::vpn
