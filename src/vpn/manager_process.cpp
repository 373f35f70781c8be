#include "vpn/manager_process.h"

namespace corvane::vpn {

// sing-box's own check, before the tunnel touches the block or the running program.
common::Done ManagerProcess::judge(const ConnectParams& params) { return manager_.judge(params); }

// The manager passes its changes on in order; a stop always goes through Disconnecting, so
// Connected followed straight by Disconnected is a tunnel program that ended by itself.
void ManagerProcess::on_lost(std::function<void()> lost) {
  manager_.set_state_listener(
      [lost = std::move(lost), heard = VpnState::Disconnected](VpnState state) mutable {
        const bool ended = heard == VpnState::Connected && state == VpnState::Disconnected;
        heard = state;
        if (ended && lost) {
          lost();
        }
      });
}

}  // namespace corvane::vpn
