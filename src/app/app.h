#pragma once
// The program's frame: wires the one tunnel manager to the command bridge and the tray, runs
// the window system until the user quits, and takes everything down in a safe order.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/key_value_store.h"
#include "platform/host.h"
#include "platform/single_instance.h"
#include "vpn/sing_box_manager.h"
#include "vpn/tunnel_control.h"

namespace corvane::app {

struct AppResources {
  std::span<const std::uint8_t> icon_png;  // the 16 x 16 window and tray image
  std::function<std::optional<platform::ServedFile>(std::string_view path)> serve;
  bool start_hidden = false;  // `--hidden`: only the tray at start
  // A window hidden this long gives its page back (zero: never).
  std::chrono::milliseconds release_page_after{0};
  // This copy's claim on being the only one; a later start's request shows the window.
  platform::InstanceGuard* instance = nullptr;
};

// Runs until the tray's quit (exit code returned) or a fatal start-up error (non-zero, with
// `fatal_error` set). The tunnel is asked to disconnect, and given a short while to answer,
// before returning.
int run_app(platform::HostRunner& runner, vpn::TunnelControl& tunnel, KeyValueStore& store,
            const AppResources& resources, std::string& fatal_error);

// The same with the tunnel in this process (tests with a stand-in tunnel program): it is
// stopped and its block lifted before returning. The program's tunnel is the service's.
int run_app(platform::HostRunner& runner, std::unique_ptr<vpn::SingBoxManager> manager,
            KeyValueStore& store, const AppResources& resources, std::string& fatal_error);

}  // namespace corvane::app
