#pragma once
// Which changes of the tunnel deserve a desktop notification: the ones a user away from the
// window needs to hear of. A tunnel that drops, a tunnel back after it dropped, and traffic
// blocked by the kill switch do; a connect or disconnect the user just asked for does not.

#include <optional>

#include "vpn/records.h"

namespace corvane::app {

// The tunnel as notifications see it.
enum class TunnelPhase {
  disconnected,
  connecting,
  connected,
  reconnecting,
  blocked,
  disconnecting,
  error
};

enum class Notice { lost, back, blocked };

// Fed every change in order; remembers only the phase before.
class NoticePolicy {
 public:
  std::optional<Notice> next(TunnelPhase phase);

 private:
  TunnelPhase previous_ = TunnelPhase::disconnected;
  // Lost and not yet back or stopped on purpose: the next Connected is a return.
  bool dropped_ = false;
};

// The tunnel's record as notifications take it: waiting for a network is still a reconnect.
TunnelPhase phase_of(const vpn::VpnStatus& status);

}  // namespace corvane::app
