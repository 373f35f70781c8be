#pragma once
// What the commands and the window need of the tunnel, wherever it runs: in this process
// (vpn::Tunnel) or in the privileged service the window talks to.

#include <functional>

#include "common/outcome.h"
#include "vpn/records.h"

namespace corvane::vpn {

struct TunnelRequest {
  ConnectParams params;
  bool kill_switch = false;  // block everything but the tunnel while it is wanted
};

class TunnelControl {
 public:
  using Answer = std::function<void(common::Done)>;
  using Listener = std::function<void(const VpnStatus&)>;

  virtual ~TunnelControl() = default;

  // Every transition, in order, from a thread of the tunnel's own.
  virtual void add_listener(Listener listener) = 0;
  virtual void clear_listeners() = 0;
  // `answer` is called once: done when the tunnel is up, else the reason.
  virtual void connect(TunnelRequest request, Answer answer) = 0;
  virtual void disconnect(Answer answer) = 0;
  // "Always require VPN": while on, the machine stays blocked whenever no tunnel is wanted.
  virtual void set_always_require(bool on, Answer answer) = 0;
  virtual VpnStatus status() const = 0;
  // Before the program leaves: later commands are refused. Returns once done.
  virtual void shut_down() = 0;
};

}  // namespace corvane::vpn
