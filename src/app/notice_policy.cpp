#include "app/notice_policy.h"

namespace corvane::app {

std::optional<Notice> NoticePolicy::next(TunnelPhase phase) {
  const TunnelPhase before = previous_;
  previous_ = phase;
  if (phase == before) return std::nullopt;
  switch (phase) {
    case TunnelPhase::blocked:
      dropped_ = dropped_ || before == TunnelPhase::connected;
      return Notice::blocked;
    case TunnelPhase::reconnecting:
    case TunnelPhase::disconnected:
    case TunnelPhase::error:
      if (before != TunnelPhase::connected) return std::nullopt;
      // Only a reconnect can bring the tunnel back by itself.
      dropped_ = phase == TunnelPhase::reconnecting;
      return Notice::lost;
    case TunnelPhase::connected:
      if (!dropped_) return std::nullopt;
      dropped_ = false;
      return before == TunnelPhase::reconnecting || before == TunnelPhase::blocked
                 ? std::optional(Notice::back)
                 : std::nullopt;
    case TunnelPhase::disconnecting:
      dropped_ = false;
      return std::nullopt;
    case TunnelPhase::connecting:
      return std::nullopt;
  }
  return std::nullopt;
}

TunnelPhase phase_of(const vpn::VpnStatus& status) {
  switch (status.state) {
    case vpn::VpnState::Connected:
      return TunnelPhase::connected;
    case vpn::VpnState::Connecting:
      return TunnelPhase::connecting;
    case vpn::VpnState::Reconnecting:
      return TunnelPhase::reconnecting;
    case vpn::VpnState::Blocked:
      return TunnelPhase::blocked;
    case vpn::VpnState::Disconnecting:
      return TunnelPhase::disconnecting;
    case vpn::VpnState::Error:
      return TunnelPhase::error;
    case vpn::VpnState::Disconnected:
      break;
  }
  return TunnelPhase::disconnected;
}

}  // namespace corvane::app
