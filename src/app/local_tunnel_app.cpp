// The program's frame with the tunnel in this process, for the tests that drive it with a
// stand-in tunnel program. Kept apart from app.cpp so the program itself, whose tunnel belongs
// to the service, links neither the tunnel program's manager nor the firewall.

#include "app/app.h"
#include "app/stored_settings.h"
#include "platform/firewall.h"
#include "vpn/kill_switch.h"
#include "vpn/manager_process.h"
#include "vpn/tunnel.h"

namespace corvane::app {

int run_app(platform::HostRunner& runner, std::unique_ptr<vpn::SingBoxManager> manager,
            KeyValueStore& store, const AppResources& resources, std::string& fatal_error) {
  vpn::KillSwitch kill_switch(platform::system_firewall(), manager->config_path().parent_path());
  vpn::ManagerProcess process(*manager);
  vpn::Tunnel tunnel(process, &kill_switch);
  // A block left by a run that crashed stays while the kill switch is on, until the tunnel is
  // up again or the user disconnects; with the switch off it goes now.
  tunnel.start_up(stored_kill_switch(store));
  return run_app(runner, tunnel, store, resources, fatal_error);
}

}  // namespace corvane::app
