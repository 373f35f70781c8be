#include "app/app.h"

#include <future>
#include <memory>
#include <optional>

#include "app/autostart.h"
#include "app/bridge.h"
#include "app/desktop_texts.h"
#include "app/identity.h"
#include "app/notice_policy.h"
#include "app/page_release_policy.h"
#include "app/shell.h"
#include "app/stored_settings.h"
#include "app/tray_menu.h"
#include "app/tunnel_messages.h"
#include "commands/dispatcher.h"
#include "platform/console.h"

namespace corvane::app {

namespace {

constexpr std::chrono::seconds kQuitDisconnectWait{8};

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
  vpn::VpnStatus shown;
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

// One transition as the tray and the notifications take it, on the main thread.
void show_change(Shell& shell, TunnelView& view, const DesktopTexts& texts,
                 const vpn::VpnStatus& status) {
  view.shown = status;
  const auto notice = view.notices.next(phase_of(status));
  if (!shell.tray) {
    return;
  }
  show_tunnel_state(*shell.tray, status, texts);
  if (notice && texts.notifications()) {
    const std::string key(notice_key(*notice));
    shell.tray->notify(texts.text(key + "_title"), texts.text(key + "_body"));
  }
}

// The tunnel passes every transition on from its own thread, in order; the tray and the page
// are touched only on the main thread, and never wait for the tunnel. A page the hidden window
// gave back is not made again for it: a page made later starts from the tunnel's snapshot.
void follow_tunnel(vpn::TunnelControl& tunnel, platform::Host& host, Shell& shell, TunnelView& view,
                   const DesktopTexts& texts, TunnelActivity& activity) {
  tunnel.add_listener([&host, &shell, &view, &texts, &activity](const vpn::VpnStatus& status) {
    activity.note(status.state);
    host.post([&host, &shell, &view, &texts, status, message = tunnel_message(status)] {
      show_change(shell, view, texts, status);
      (void)host.send_to_page(message, platform::PageWake::if_present);
    });
  });
}

// A service may be slow or gone: the quit waits for its answer only briefly.
void disconnect_for_quit(vpn::TunnelControl& tunnel) {
  auto answered = std::make_shared<std::promise<void>>();
  auto done = answered->get_future();
  tunnel.disconnect([answered](const common::Done&) { answered->set_value(); });
  if (done.wait_for(kQuitDisconnectWait) != std::future_status::ready) {
    platform::show_notice("the tunnel did not answer the quit's disconnect in time");
  }
}

int run_loop(platform::HostRunner& runner, vpn::TunnelControl& tunnel, KeyValueStore& store,
             const AppResources& resources, std::string& fatal_error) {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher(tunnel, runtime);
  Shell shell{nullptr, resources.icon_png, resources.start_hidden};
  DesktopTexts texts;
  TunnelView view;
  platform::Host* shown_on = nullptr;  // set by the setup step, on the main thread
  // New words from the page: the tray says the current state in them at once.
  const auto retitle = [&] {
    if (shown_on) {
      shown_on->post([&] {
        if (shell.tray) {
          show_tunnel_state(*shell.tray, view.shown, texts);
        }
      });
    }
  };
  Bridge bridge(
      [&](std::string_view name, std::string_view args, platform::BridgeAnswer answer) {
        return dispatch_app_command(name, args, answer) ||
               dispatch_texts_command(texts, name, args, answer, retitle) ||
               dispatcher.dispatch(name, args, std::move(answer));
      },
      store, page_bridge_js(resources), [&tunnel] { return tunnel.status(); });
  TunnelActivity activity(resources.release_page_after);

  platform::AppCallbacks callbacks;
  callbacks.setup = [&](platform::Host& host) {
    auto error = run_setup(host, shell, vpn::VpnState::Disconnected);
    if (!error) {
      bridge.attach(host);
      shown_on = &host;
      follow_tunnel(tunnel, host, shell, view, texts, activity);
      // A kept block is known from the start.
      show_change(shell, view, texts, tunnel.status());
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
  // Quitting ends the tunnel: stop, then lift, while the bridge and the runtime still take the
  // answers of commands that were still running.
  disconnect_for_quit(tunnel);
  tunnel.shut_down();
  tunnel.clear_listeners();
  return code;
}

}  // namespace

int run_app(platform::HostRunner& runner, vpn::TunnelControl& tunnel, KeyValueStore& store,
            const AppResources& resources, std::string& fatal_error) {
  return run_loop(runner, tunnel, store, resources, fatal_error);
}

}  // namespace corvane::app
