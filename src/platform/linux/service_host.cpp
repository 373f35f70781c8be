// The service on Linux: systemd starts it in the foreground and stops it with SIGTERM; the
// package installs its units, so there is nothing to register from here.

#include "platform/service_host.h"

#include "platform/private_files.h"
#include "platform/service_link.h"
#include "platform/stop_signals.h"

namespace corvane::platform {

service::ServiceDefaults service_defaults() {
  return service::ServiceDefaults{service_socket_path()};
}

std::string prepare_service_state_dir(const std::filesystem::path& dir) {
  create_private_dir(dir);  // the documents hold the user's keys
  return "";
}

int host_service(bool, const Serve& serve, std::function<void()> stop) {
  on_stop_signal(std::move(stop));
  return serve([] {});
}

common::Done install_service() {
  return common::Failure{"the package installs the service on this system (corvane.service)"};
}

common::Done uninstall_service() {
  return common::Failure{"the package removes the service on this system (apt remove corvane)"};
}

}  // namespace corvane::platform
