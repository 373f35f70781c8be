#pragma once
// The privileged service's local socket: accepts the peers the system says may use it (root, or
// a member of the service's group), reads their framed requests and writes framed answers and
// events. One slow or silent client never holds up another.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/outcome.h"

namespace corvane::platform {

using ClientId = std::uint64_t;

struct ServiceServerSettings {
  std::filesystem::path socket;
  std::string group;  // members of this group (and root) are served
  std::size_t max_clients = 32;
  // A client that stops in the middle of a frame this long is let go.
  std::chrono::milliseconds silence_limit{10000};
  // Answers and events waiting for a client that does not read; beyond this it is let go.
  std::size_t max_unsent_bytes = std::size_t{8} * 1024 * 1024;
};

class ServiceServer {
 public:
  // The first frame an accepted client gets.
  using Greeting = std::function<std::string()>;
  // One whole message from a client; false ends that client's connection.
  using Handler = std::function<bool(ClientId client, std::string_view message)>;

  virtual ~ServiceServer() = default;
  // Serves until stop(); the greeting and the handler run on the calling thread.
  virtual void run(const Greeting& greeting, const Handler& handler) = 0;
  // From any thread (and after run has returned).
  virtual void stop() = 0;
  // Queues one message for a client; dropped when it has gone. Any thread.
  virtual void send(ClientId client, std::string payload) = 0;
  // Queues one message for every client accepted so far. Any thread.
  virtual void broadcast(std::string payload) = 0;
};

// Creates the socket's folder (0755) when missing, refuses a socket another service still
// answers on, replaces a stale one and opens the new one to everyone (0666): who may use it is
// decided per peer.
common::Outcome<std::unique_ptr<ServiceServer>> open_service_server(
    const ServiceServerSettings& settings);

}  // namespace corvane::platform
