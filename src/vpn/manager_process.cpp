#include "vpn/manager_process.h"

#include "vpn/config_document.h"

namespace corvane::vpn {

common::Done ManagerProcess::judge(const ConnectParams& params) {
  auto document = build_config(params);
  if (!document.ok()) {
    return common::Failure{document.error()};
  }
  return common::done();
}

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
