#include "app/app.h"

#include <optional>

#include "app/autostart.h"
#include "app/bridge.h"
#include "app/desktop_texts.h"
#include "app/identity.h"
#include "app/notice_policy.h"
#include "app/page_release_policy.h"
#include "app/shell.h"
#include "app/tray_menu.h"
#include "commands/dispatcher.h"
#include "platform/firewall.h"
#include "vpn/kill_switch.h"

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
  window.release_page_after = resources.release_page_after;
  return window;
}

// What the tray shows now and what it has told; lives on the main thread only.
struct TunnelView {
  vpn::VpnState shown = vpn::VpnState::Disconnected;
  bool blocked = false;
  NoticePolicy notices;
};

std::string_view notice_key(Notice notice) {
  switch (notice) {
    case Notice::lost:
      return "notify.lost";
    case Notice::back:
      return "notify.back";
    case Notice::blocked:
      break;
  }
  return "notify.blocked";
}

// One change as the tray and the notifications take it, on the main thread.
void show_change(Shell& shell, TunnelView& view, const DesktopTexts& texts, vpn::VpnState shown,
                 bool blocked) {
  view.shown = shown;
  view.blocked = blocked;
  const auto notice = view.notices.next(phase_of(shown, blocked));
  if (!shell.tray) {
    return;
  }
  show_tunnel_state(*shell.tray, shown, blocked, texts);
  if (notice && texts.notifications()) {
    const std::string key(notice_key(*notice));
    shell.tray->notify(texts.text(key + "_title"), texts.text(key + "_body"));
  }
}

// The manager reports each change from whatever thread made it, one at a time and in order,
// a tunnel program that ended by itself included; the tray is touched only on the main thread,
// and never waits for the manager. The listener keeps the state it heard last, to tell a lost
// tunnel from a stopped one.
void follow_tunnel_state(vpn::SingBoxManager& manager, vpn::KillSwitch& kill_switch,
                         platform::Host& host, Shell& shell, TunnelView& view,
                         const DesktopTexts& texts, TunnelActivity& activity) {
  manager.set_state_listener([&host, &shell, &kill_switch, &view, &texts, &activity,
                              heard = vpn::VpnState::Disconnected](vpn::VpnState state) mutable {
    activity.note(state);
    const bool blocked = kill_switch.engaged();
    const vpn::VpnState shown = tray_state_for(heard, state, blocked);
    heard = state;
    host.post([&shell, &view, &texts, shown, blocked] {
      show_change(shell, view, texts, shown, blocked);
    });
  });
}

int run_loop(platform::HostRunner& runner, vpn::SingBoxManager& manager,
             vpn::KillSwitch& kill_switch, KeyValueStore& store, const AppResources& resources,
             std::string& fatal_error) {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher(manager, runtime, kill_switch);
  Shell shell{nullptr, resources.icon_png, resources.start_hidden};
  DesktopTexts texts;
  TunnelView view;
  platform::Host* shown_on = nullptr;  // set by the setup step, on the main thread
  // New words from the page: the tray says the current state in them at once.
  const auto retitle = [&] {
    if (shown_on) {
      shown_on->post([&] {
        if (shell.tray) show_tunnel_state(*shell.tray, view.shown, view.blocked, texts);
      });
    }
  };
  Bridge bridge(
      [&](std::string_view name, std::string_view args, platform::BridgeAnswer answer) {
        return dispatch_app_command(name, args, answer) ||
               dispatch_texts_command(texts, name, args, answer, retitle) ||
               dispatcher.dispatch(name, args, std::move(answer));
      },
      store, page_bridge_js(resources), [&manager] { return manager.status(); });
  TunnelActivity activity(resources.release_page_after);

  platform::AppCallbacks callbacks;
  callbacks.setup = [&](platform::Host& host) {
    auto error = run_setup(host, shell, vpn::VpnState::Disconnected);
    if (!error) {
      bridge.attach(host);
      shown_on = &host;
      follow_tunnel_state(manager, kill_switch, host, shell, view, texts, activity);
      if (resources.instance) {
        resources.instance->listen(host, [&host] { show_main_window(host); });
      }
    }
    return error;
  };
  callbacks.on_window_event = handle_window_event;
  callbacks.bridge = &bridge;
  callbacks.serve = resources.serve;
  callbacks.page_busy = [&activity] { return activity.busy(); };
  const int code = runner.run(main_window_settings(resources), callbacks, fatal_error);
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

}  // namespace corvane::app
