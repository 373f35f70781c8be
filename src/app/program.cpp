#include "app/program.h"

#include <memory>
#include <string>

#include "app/app.h"
#include "app/autostart.h"
#include "app/identity.h"
#include "app/key_value_store.h"
#include "app/page_release_policy.h"
#include "app/start_options.h"
#include "platform/console.h"
#include "platform/data_folder.h"
#include "platform/private_files.h"
#include "platform/protector.h"
#include "platform/service_link.h"
#include "platform/single_instance.h"
#include "vpn/service_tunnel.h"

namespace corvane::app {
namespace {

// The tunnel belongs to the privileged service; the window is only its client.
int run_with_service(platform::HostRunner& runner, KeyValueStore& store,
                     const AppResources& resources, std::string& fatal) {
  vpn::ServiceTunnel tunnel(
      [socket = platform::service_socket_path()] { return platform::open_service_link(socket); });
  return run_app(runner, tunnel, store, resources, fatal);
}

}  // namespace

int run_program(int argc, char** argv, const ProgramParts& parts) {
  const auto options = parse_start_options(platform::program_arguments(argc, argv));
  if (!options.error.empty()) {
    platform::show_error(options.error);
    return 2;
  }
  if (options.print_version) {
    platform::print_line(version_text());
    return 0;
  }
  // Before anything else: a second copy must not touch the store, the tunnel or the screen.
  auto claim = platform::claim_instance(kIdentifier);
  switch (claim.role) {
    case platform::InstanceRole::first:
      break;
    case platform::InstanceRole::handed_over:
      return 0;
    case platform::InstanceRole::unanswered:
      platform::show_error(claim.error);
      return 1;
    case platform::InstanceRole::unavailable:
      // Nothing to hand over to was found either: running beats refusing to start.
      platform::show_notice("running without the one-copy check: " + claim.error);
      break;
  }
  const auto folder = platform::data_folder();
  platform::create_private_dir(folder);
  const platform::Protector protector(folder);
  KeyValueStore store(folder / "store.json", protector);
  const auto autostart_error = apply_launch_on_startup(stored_launch_on_startup(store));
  if (!autostart_error.empty()) {
    platform::show_notice(autostart_error);  // the page reports the next change
  }

  AppResources resources;
  resources.icon_png = parts.icon_png;
  resources.start_hidden = options.start_hidden;
  resources.release_page_after = release_page_after();
  resources.serve = parts.serve;
  resources.instance = claim.guard.get();
  auto runner = platform::create_host_runner();
  std::string fatal;
  const int code = run_with_service(*runner, store, resources, fatal);
  if (!fatal.empty()) {
    platform::show_error(fatal);
    return code == 0 ? 1 : code;
  }
  return code;
}

}  // namespace corvane::app
