// Corvane: one tunnel manager shared by the page's commands, one window, one tray icon.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/autostart.h"
#include "lib/embedded_resources.h"
#include "lib/identity.h"
#include "lib/key_value_store.h"
#include "lib/start_options.h"
#include "lib/ui_files.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/protector.h"
#include "platform/single_instance.h"
#include "vpn/sing_box_manager.h"

namespace {

// The same folder the manager keeps its document in.
std::filesystem::path data_folder() {
  return corvane::platform::roaming_data_dir().value_or(".") / "Corvane";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = lib::parse_start_options(arguments);
  if (!options.error.empty()) {
    std::fprintf(stderr, "corvane: %s\n", options.error.c_str());
    return 2;
  }
  if (options.print_version) {
    std::printf("%s\n", lib::version_text().c_str());
    return 0;
  }
  // Before anything else: a second copy must not touch the store, the tunnel or the screen.
  auto claim = platform::claim_instance(lib::kIdentifier);
  switch (claim.role) {
    case platform::InstanceRole::first:
      break;
    case platform::InstanceRole::handed_over:
      return 0;
    case platform::InstanceRole::unanswered:
      std::fprintf(stderr, "corvane: %s\n", claim.error.c_str());
      return 1;
    case platform::InstanceRole::unavailable:
      // Nothing to hand over to was found either: running beats refusing to start.
      std::fprintf(stderr, "corvane: running without the one-copy check: %s\n",
                   claim.error.c_str());
      break;
  }
  // The manager fixes its paths and creates the data folder the store lives in.
  auto manager = vpn::SingBoxManager::create();
  const auto folder = data_folder();
  platform::create_private_dir(folder);  // normally the manager's work; the store needs it too
  const platform::Protector protector(folder);
  lib::KeyValueStore store(folder / "store.json", protector);
  const auto autostart_error = lib::apply_launch_on_startup(lib::stored_launch_on_startup(store));
  if (!autostart_error.empty()) {
    std::fprintf(stderr, "corvane: %s\n", autostart_error.c_str());  // not fatal
  }

  lib::AppResources resources;
  resources.icon_png = lib::embedded_tray_icon_png();
  resources.start_hidden = options.start_hidden;
  resources.serve = [](std::string_view path) {
    return lib::serve_ui_file(lib::embedded_ui_files(), path);
  };
  resources.instance = claim.guard.get();
  auto runner = platform::create_host_runner();
  std::string fatal;
  const int code = lib::run_app(*runner, std::move(manager), store, resources, fatal);
  if (!fatal.empty()) {
    std::fprintf(stderr, "corvane: %s\n", fatal.c_str());
    return code == 0 ? 1 : code;
  }
  return code;
}
