// Linux's half of the connect probe: non-blocking sockets bound to the default route's
// interface, and poll for all of them.
#include "platform/sockets/pending_connects.h"

#include <poll.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/probe_route.h"

namespace corvane::platform::sockets {
namespace {

constexpr std::string_view kTunnel = "Corvane";

}  // namespace

struct PendingConnects::Route {
  std::optional<std::string> v4 = linux_route::default_interface(linux_route::Family::V4, kTunnel);
  std::optional<std::string> v6 = linux_route::default_interface(linux_route::Family::V6, kTunnel);
};

PendingConnects::PendingConnects() : route_(std::make_unique<const Route>()) {}

PendingConnects::~PendingConnects() = default;

// While the tunnel is up its TUN routes catch every destination, and the tunnel would complete
// the probe's handshake itself in no time at all. Bound to the interface of the real default
// route the connect goes out over the network, as the tunnel's own outbound sockets do.
// Loopback stays unbound: it never reaches the TUN, and a bound socket could not reach it.
void PendingConnects::bind_past_tunnel(Handle socket, const Address& where) const {
  const auto& name = where.address.ss_family == AF_INET6 ? route_->v6 : route_->v4;
  if (!name || is_loopback(where)) {
    return;
  }
  // Kernels before 5.7 want CAP_NET_RAW for this (EPERM); an unbound probe still measures
  // whenever the tunnel is down, so a refusal is not a reason to give up the figure.
  (void)::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name->c_str(),
                     static_cast<socklen_t>(name->size()));
}

void PendingConnects::wait(
    Clock::time_point deadline,
    const std::function<void(std::size_t index, Clock::duration took)>& completed) {
  while (!pending_.empty()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      break;
    }
    std::vector<pollfd> fds;
    fds.reserve(pending_.size());
    for (const auto& p : pending_) {
      fds.push_back({p.socket.get(), POLLOUT, 0});
    }
    // Rounded up so the last wait does not end just short of the deadline and spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    const auto now = Clock::now();
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (ready <= 0) {
      continue;
    }
    std::vector<Pending> still;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      if (fds[k].revents == 0) {
        still.push_back(std::move(pending_[k]));
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fds[k].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        completed(pending_[k].index, now - pending_[k].started);
      }
    }
    pending_ = std::move(still);
  }
}

}  // namespace corvane::platform::sockets
