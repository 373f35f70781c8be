// corvane-service: the privileged owner of the tunnel, the kill switch's firewall and their
// files. Windows and tools talk to it over its local socket (a named pipe on Windows); it logs
// to stderr and, when the system stops it, stops the tunnel and lifts the block before it
// leaves. How it is started and stopped is the platform's (platform/service_host.h).

#include <functional>
#include <iostream>
#include <mutex>

#include "commands/dispatcher.h"
#include "commands/runtime.h"
#include "platform/console.h"
#include "platform/firewall.h"
#include "platform/service_host.h"
#include "platform/service_server.h"
#include "service/command_desk.h"
#include "service/messages.h"
#include "service/service_options.h"
#include "vpn/always_require.h"
#include "vpn/kill_switch.h"
#include "vpn/manager_process.h"
#include "vpn/sing_box_manager.h"
#include "vpn/tunnel.h"

namespace {

using namespace corvane;

// A stop that may come before there is a server to stop.
class StopLatch {
 public:
  void request() {
    const std::lock_guard lock(mutex_);
    requested_ = true;
    if (server_ != nullptr) {
      server_->stop();
    }
  }
  void watch(platform::ServiceServer& server) {
    const std::lock_guard lock(mutex_);
    server_ = &server;
    if (requested_) {
      server.stop();
    }
  }
  void forget() {
    const std::lock_guard lock(mutex_);
    server_ = nullptr;
  }

 private:
  std::mutex mutex_;
  bool requested_ = false;
  platform::ServiceServer* server_ = nullptr;
};

int serve(const service::ServiceOptions& options, StopLatch& latch,
          const std::function<void()>& ready) {
  // The documents hold the user's keys.
  if (auto refused = platform::prepare_service_state_dir(options.state_dir); !refused.empty()) {
    std::cerr << "corvane-service: " << refused << std::endl;
    return 1;
  }
  auto opened = platform::open_service_server({options.socket, options.group});
  if (!opened.ok()) {
    std::cerr << "corvane-service: " << opened.error() << std::endl;
    return 1;
  }
  platform::ServiceServer& server = *opened.value();
  auto manager = vpn::SingBoxManager::create_in(options.state_dir, options.sing_box);
  vpn::KillSwitch kill_switch(platform::system_firewall(), options.state_dir);
  vpn::ManagerProcess process(*manager);
  vpn::Tunnel tunnel(process, &kill_switch);
  // A block a crashed run left stays until a connect or a disconnect says otherwise.
  tunnel.start_up(true);
  tunnel.add_listener(
      [&server](const vpn::VpnStatus& status) { server.broadcast(service::event_json(status)); });
  std::cerr << "corvane-service: listening on " << options.socket.string() << " for group "
            << options.group << std::endl;
  {
    commands::Runtime runtime;
    commands::Dispatcher dispatcher(tunnel, runtime);
    service::CommandDesk desk(dispatcher);
    latch.watch(server);
    ready();
    server.run([&tunnel] { return service::event_json(tunnel.status()); },
               [&desk, &server](platform::ClientId client, std::string_view message) {
                 return desk.take(message, [&server, client](std::string payload) {
                   server.send(client, std::move(payload));
                 });
               });
    latch.forget();
    std::cerr << "corvane-service: stopping the tunnel" << std::endl;
    tunnel.shut_down();  // while the runtime still takes the answers of running commands
  }
  tunnel.clear_listeners();
  return 0;
}

// With the service gone nothing could lift a block it left ("Always require VPN" holds one
// for good), so removing the service lifts it, and the hold from boot, with the block's record.
// The firewall is not touched when the state says nothing of ours is there.
common::Done lift_everything(const std::filesystem::path& state_dir) {
  vpn::KillSwitch kill_switch(platform::system_firewall(), state_dir);
  if (vpn::always_require_stored(state_dir)) {
    if (auto lifted = kill_switch.hold_from_boot(false); !lifted.ok()) {
      return lifted;
    }
  }
  return kill_switch.lift_leftover();  // done when there is no record
}

// --install / --uninstall: the outcome in words, and the exit code an installer checks.
int report(const char* what, const common::Done& outcome) {
  if (!outcome.ok()) {
    std::cerr << "corvane-service: " << outcome.error() << std::endl;
    return 1;
  }
  std::cout << "corvane-service: " << what << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = service::parse_service_options(platform::program_arguments(argc, argv),
                                                      platform::service_defaults());
  if (options.help) {
    std::cout << service::kServiceUsage << std::endl;
    return 0;
  }
  if (!options.error.empty()) {
    std::cerr << "corvane-service: " << options.error << "\n"
              << service::kServiceUsage << std::endl;
    return 2;
  }
  if (options.boot_block) {
    // Before the network comes up at boot: the machine stays closed while the setting is on.
    const auto firewall = platform::system_firewall();
    if (auto applied = vpn::apply_boot_block(options.state_dir, *firewall); !applied.ok()) {
      std::cerr << "corvane-service: " << applied.error() << std::endl;
      return 1;
    }
    return 0;
  }
  if (options.install) {
    return report("the service is installed", platform::install_service());
  }
  if (options.uninstall) {
    auto removed = platform::uninstall_service();
    if (removed.ok()) {
      removed = lift_everything(options.state_dir);
    }
    return report("the service is removed", removed);
  }
  StopLatch latch;
  return platform::host_service(
      options.console,
      [&options, &latch](const std::function<void()>& ready) {
        return serve(options, latch, ready);
      },
      [&latch] { latch.request(); });
}
