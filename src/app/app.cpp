#include "app/app.h"

#include <optional>

#include "app/autostart.h"
#include "app/bridge.h"
#include "app/identity.h"
#include "app/shell.h"
#include "app/stored_settings.h"
#include "app/tray_menu.h"
#include "app/tunnel_messages.h"
#include "commands/dispatcher.h"
#include "platform/firewall.h"
#include "vpn/kill_switch.h"
#include "vpn/manager_process.h"
#include "vpn/tunnel.h"

namespace corvane::app {

namespace {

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

// The tunnel passes every transition on from its own thread, in order; the tray and the page
// are touched only on the main thread, and never wait for the tunnel.
void follow_tunnel(vpn::Tunnel& tunnel, platform::Host& host, Shell& shell) {
  tunnel.add_listener([&host, &shell](const vpn::VpnStatus& status) {
    host.post([&host, &shell, status, message = tunnel_message(status)] {
      if (shell.tray) {
        show_tunnel_state(*shell.tray, status);
      }
      (void)host.send_to_page(message);
    });
  });
}

int run_loop(platform::HostRunner& runner, vpn::Tunnel& tunnel, KeyValueStore& store,
             const AppResources& resources, std::string& fatal_error) {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher(tunnel, runtime);
  Bridge bridge(
      [&dispatcher](std::string_view name, std::string_view args, platform::BridgeAnswer answer) {
        return dispatch_app_command(name, args, answer) ||
               dispatcher.dispatch(name, args, std::move(answer));
      },
      store, page_bridge_js(resources));
  Shell shell{nullptr, resources.icon_png, resources.start_hidden};

  platform::AppCallbacks callbacks;
  callbacks.setup = [&](platform::Host& host) {
    auto error = run_setup(host, shell, vpn::VpnState::Disconnected);
    if (!error) {
      bridge.attach(host);
      follow_tunnel(tunnel, host, shell);
      if (shell.tray) {
        show_tunnel_state(*shell.tray, tunnel.status());  // a kept block is known from the start
      }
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
  if (resources.instance) {
    resources.instance->stop();
  }
  // Stop, then lift, while the bridge and the runtime still take the answers of commands that
  // were still running.
  tunnel.shut_down();
  tunnel.clear_listeners();
  return code;
}

}  // namespace

int run_app(platform::HostRunner& runner, std::unique_ptr<vpn::SingBoxManager> manager,
            KeyValueStore& store, const AppResources& resources, std::string& fatal_error) {
  vpn::KillSwitch kill_switch(platform::system_firewall(), manager->config_path().parent_path());
  vpn::ManagerProcess process(*manager);
  vpn::Tunnel tunnel(process, &kill_switch);
  // A block left by a run that crashed stays while the kill switch is on, until the tunnel is
  // up again or the user disconnects; with the switch off it goes now.
  tunnel.start_up(stored_kill_switch(store));
  return run_loop(runner, tunnel, store, resources, fatal_error);
}

}  // namespace corvane::app
