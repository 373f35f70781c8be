// Windows's half of the connect probe: non-blocking sockets sent out of the default route's
// adapter, and select for all of them.
#include "platform/sockets/pending_connects.h"

#include <string_view>
#include <vector>

#include "platform/windows/probe_route.h"

namespace corvane::platform::sockets {
namespace {

constexpr std::wstring_view kTunnel = L"Corvane";

}  // namespace

struct PendingConnects::Route {
  std::optional<std::uint32_t> v4 = windows_route::default_interface(AF_INET, kTunnel);
  std::optional<std::uint32_t> v6 = windows_route::default_interface(AF_INET6, kTunnel);
};

PendingConnects::PendingConnects() : route_(std::make_unique<const Route>()) {}

PendingConnects::~PendingConnects() = default;

// While the tunnel is up its TUN routes catch every destination, and the tunnel would complete
// the probe's handshake itself in no time at all. Sent out of the adapter of the real default
// route the connect crosses the network, as the tunnel's own outbound sockets do. Loopback
// stays unbound: it never reaches the TUN. A refused option leaves the socket as it was.
void PendingConnects::bind_past_tunnel(Handle socket, const Address& where) const {
  if (is_loopback(where)) {
    return;
  }
  if (where.address.ss_family == AF_INET6) {
    if (route_->v6) {
      // IPv6 takes the index in host order, IPv4 in network order.
      const DWORD index = *route_->v6;
      (void)::setsockopt(socket, IPPROTO_IPV6, IPV6_UNICAST_IF,
                         reinterpret_cast<const char*>(&index), sizeof index);
    }
  } else if (route_->v4) {
    const DWORD index = htonl(*route_->v4);
    (void)::setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index),
                       sizeof index);
  }
}

// select, not WSAPoll: WSAPoll does not report a refused connect on older Windows 10. A failed
// connect shows in the exception set, a finished one in the write set. The request allows at
// most FD_SETSIZE (64) targets, so one set holds them all.
void PendingConnects::wait(
    Clock::time_point deadline,
    const std::function<void(std::size_t index, Clock::duration took)>& completed) {
  while (!pending_.empty() && pending_.size() <= FD_SETSIZE) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      break;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const auto& p : pending_) {
      FD_SET(p.socket.get(), &writable);
      FD_SET(p.socket.get(), &failed);
    }
    const auto wait = std::chrono::ceil<std::chrono::microseconds>(left).count();
    timeval limit{static_cast<long>(wait / 1000000), static_cast<long>(wait % 1000000)};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    const auto now = Clock::now();
    if (ready == SOCKET_ERROR) {
      break;
    }
    if (ready == 0) {
      continue;
    }
    std::vector<Pending> still;
    for (auto& p : pending_) {
      if (FD_ISSET(p.socket.get(), &failed)) {
        continue;
      }
      if (FD_ISSET(p.socket.get(), &writable)) {
        completed(p.index, now - p.started);
        continue;
      }
      still.push_back(std::move(p));
    }
    pending_ = std::move(still);
  }
}

}  // namespace corvane::platform::sockets
