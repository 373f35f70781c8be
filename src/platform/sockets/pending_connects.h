#pragma once
// The system's half of the connect probe (platform/tcp_probe.h): connects started without
// waiting, each sent out past the tunnel, and one wait for all of them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sockets/addresses.h"
#include "platform/sockets/socket.h"

namespace corvane::platform::sockets {

using Clock = std::chrono::steady_clock;

class PendingConnects {
 public:
  // Looks up once the interface of the real default route that the connects leave by.
  PendingConnects();
  ~PendingConnects();
  PendingConnects(const PendingConnects&) = delete;
  PendingConnects& operator=(const PendingConnects&) = delete;

  // Starts a connect to `where` for the target numbered `index`. Gives the time it took when it
  // completed at once; nothing when it is under way, or failed at once and never completes.
  std::optional<Clock::duration> start(std::size_t index, const Address& where);

  // Waits until each connect under way has completed or failed, or `deadline` has passed;
  // `completed` hears each one that completed, with its index and the time it took.
  void wait(Clock::time_point deadline,
            const std::function<void(std::size_t index, Clock::duration took)>& completed);

 private:
  struct Pending {
    std::size_t index;
    Socket socket;
    Clock::time_point started;
  };
  struct Route;  // the default route's interfaces, in the system's terms

  // Sends the socket's traffic out by the default route's interface, past the tunnel.
  void bind_past_tunnel(Handle socket, const Address& where) const;

  std::unique_ptr<const Route> route_;
  std::vector<Pending> pending_;
};

}  // namespace corvane::platform::sockets
