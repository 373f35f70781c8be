// Windows: the window still owns its tunnel; no service socket exists to reach.

#include "platform/service_link.h"

namespace corvane::platform {

std::filesystem::path service_socket_path() {
  return {};
}

bool tunnel_runs_in_service() {
  return false;
}

common::Outcome<std::unique_ptr<ServiceLink>> open_service_link(const std::filesystem::path&) {
  return common::Failure{"this system has no Corvane service"};
}

}  // namespace corvane::platform
