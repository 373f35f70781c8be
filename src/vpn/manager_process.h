#pragma once
// The sing-box manager as the tunnel's process runner.

#include "vpn/sing_box_manager.h"
#include "vpn/tunnel_process.h"

namespace corvane::vpn {

class ManagerProcess final : public TunnelProcess {
 public:
  explicit ManagerProcess(SingBoxManager& manager) : manager_(manager) {}
  ~ManagerProcess() override { manager_.set_state_listener({}); }
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  common::Done judge(const ConnectParams& params) override;
  common::Done start(const ConnectParams& params) override {
    return manager_.connect(params, /*judged=*/true);
  }
  void stop() override { (void)manager_.stop(); }
  bool running() override { return manager_.is_running(); }
  void on_lost(std::function<void()> lost) override;

 private:
  SingBoxManager& manager_;
};

}  // namespace corvane::vpn
