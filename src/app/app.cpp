#include "app/app.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "app/autostart.h"
#include "app/bridge.h"
#include "app/identity.h"
#include "app/shell.h"
#include "app/ticker.h"
#include "app/tray_menu.h"
#include "commands/dispatcher.h"
#include "platform/firewall.h"
#include "vpn/kill_switch.h"

namespace corvane::lib {

namespace {

constexpr std::chrono::milliseconds kTunnelCheckPeriod{1000};

// The interface's own bridge.js: every web view puts the same page side of the bridge in place.
std::string page_bridge_js(const AppResources& resources) {
  auto file = resources.serve ? resources.serve("bridge.js") : std::nullopt;
  return file ? std::move(file->bytes) : std::string();
}

platform::WindowSettings main_window_settings(const AppResources& resources) {
  platform::WindowSettings window;
  window.app_id = std::string(kIdentifier);
  window.label = std::string(kMainWindowLabel);
  window.title = std::string(kProductName);
  window.width = kMainWindowWidth;
  window.height = kMainWindowHeight;
  window.resizable = false;
  window.decorated = false;
  window.page = std::string(kStartPage);
  window.icon_png = resources.icon_png;
  window.start_hidden = resources.start_hidden;
  return window;
}

// What the tray last showed of the tunnel. Written on the main thread; the ticker reads it only
// to stay quiet (no wake-up of the main loop) while the tray does not say "Connected".
struct TrayTunnel {
  std::atomic<vpn::VpnState> reported{vpn::VpnState::Disconnected};
};

// The manager reports from whatever thread changed its state; the tray is touched only on the
// main thread, and never waits for the manager.
void follow_tunnel_state(vpn::SingBoxManager& manager, vpn::KillSwitch& kill_switch,
                         platform::Host& host, Shell& shell, TrayTunnel& shown) {
  manager.set_state_listener([&host, &shell, &kill_switch, &shown](vpn::VpnState state) {
    const bool blocked = kill_switch.engaged();
    host.post([&shell, &shown, state, blocked] {
      shown.reported = state;
      if (shell.tray) {
        show_tunnel_state(*shell.tray, state, blocked);
      }
    });
  });
}

// A tunnel program that ends by itself changes no stored state, so no listener hears it; asking
// now and then keeps the tray from saying "Connected" with no tunnel. A lost tunnel whose block
// the kill switch keeps reads as blocked.
void check_for_a_lost_tunnel(vpn::SingBoxManager& manager, vpn::KillSwitch& kill_switch,
                             platform::Host& host, Shell& shell, TrayTunnel& shown) {
  if (shown.reported != vpn::VpnState::Connected ||
      manager.status().state == vpn::VpnState::Connected) {
    return;
  }
  const bool blocked = kill_switch.engaged();
  host.post([&shell, &shown, blocked] {
    // A listener's change may have arrived since: only a tray still saying "Connected" changes.
    if (shown.reported != vpn::VpnState::Connected || !shell.tray) {
      return;
    }
    shown.reported = blocked ? vpn::VpnState::Error : vpn::VpnState::Disconnected;
    show_tunnel_state(*shell.tray, shown.reported, blocked);
  });
}

int run_loop(platform::HostRunner& runner, vpn::SingBoxManager& manager,
             vpn::KillSwitch& kill_switch, KeyValueStore& store, const AppResources& resources,
             std::string& fatal_error) {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher(manager, runtime, kill_switch);
  Bridge bridge(
      [&dispatcher](std::string_view name, std::string_view args, platform::BridgeAnswer answer) {
        return dispatch_app_command(name, args, answer) ||
               dispatcher.dispatch(name, args, std::move(answer));
      },
      store, page_bridge_js(resources));
  Shell shell{nullptr, resources.icon_png, resources.start_hidden};
  TrayTunnel shown;
  std::optional<Ticker> watch;  // ends before the tray, the manager and the kill switch

  platform::AppCallbacks callbacks;
  callbacks.setup = [&](platform::Host& host) {
    auto error = run_setup(host, shell, vpn::VpnState::Disconnected);
    if (!error) {
      bridge.attach(host);
      follow_tunnel_state(manager, kill_switch, host, shell, shown);
      watch.emplace(kTunnelCheckPeriod, [&manager, &kill_switch, &host, &shell, &shown] {
        check_for_a_lost_tunnel(manager, kill_switch, host, shell, shown);
      });
      if (resources.instance) {
        resources.instance->listen(host, [&host] { show_main_window(host); });
      }
    }
    return error;
  };
  callbacks.on_window_event = handle_window_event;
  callbacks.bridge = &bridge;
  callbacks.serve = resources.serve;
  const int code = runner.run(main_window_settings(resources), callbacks, fatal_error);
  watch.reset();
  if (resources.instance) {
    resources.instance->stop();
  }
  // Commands still running finish here (the runtime joins) before the manager goes away.
  return code;
}

}  // namespace

int run_app(platform::HostRunner& runner, std::unique_ptr<vpn::SingBoxManager> manager,
            KeyValueStore& store, const AppResources& resources, std::string& fatal_error) {
  vpn::KillSwitch kill_switch(platform::system_firewall(), manager->config_path().parent_path());
  // A block left by a run that crashed; this run applies its own when it connects with the
  // switch on. A failure leaves the record, so the next start tries again.
  (void)kill_switch.lift_leftover();
  const int code = run_loop(runner, *manager, kill_switch, store, resources, fatal_error);
  manager->set_state_listener({});
  manager.reset();  // stops a running tunnel program
  // Quitting is leaving on purpose: the block goes with the tunnel.
  (void)kill_switch.release();
  return code;
}

}  // namespace corvane::lib
