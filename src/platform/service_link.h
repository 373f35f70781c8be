#pragma once
// The window's side of the service's local socket: one connection, whole messages each way.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace corvane::platform {

// Where the service listens: $CORVANE_SERVICE_SOCKET when set, else the system's place.
std::filesystem::path service_socket_path();

class ServiceLink {
 public:
  virtual ~ServiceLink() = default;
  // One message; blocks until written. Any thread.
  virtual common::Done send(std::string_view payload) = 0;
  // The next whole message; blocks. Fails once the connection has ended (or after close()).
  virtual common::Outcome<std::string> receive() = 0;
  // Ends the connection; a receive() waiting returns. Any thread.
  virtual void close() = 0;
};

common::Outcome<std::unique_ptr<ServiceLink>> open_service_link(
    const std::filesystem::path& socket);

}  // namespace corvane::platform
