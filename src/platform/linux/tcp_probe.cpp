#include "platform/tcp_probe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/linux/probe_route.h"

namespace corvane::platform {
namespace {

constexpr std::string_view kTunnel = "Corvane";

using Clock = std::chrono::steady_clock;

struct Resolved {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;
};

// The first address the system gives for `host`, or nothing.
std::optional<Resolved> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
    return std::nullopt;
  }
  Resolved out;
  std::memcpy(&out.address, list->ai_addr, list->ai_addrlen);
  out.length = list->ai_addrlen;
  ::freeaddrinfo(list);
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&out.address), out.length, text, sizeof text,
                    nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  out.text = text;
  return out;
}

void set_port(Resolved& where, std::uint16_t port) {
  if (where.address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&where.address)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&where.address)->sin_port = htons(port);
  }
}

bool is_loopback(const Resolved& where) {
  if (where.address.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(where.address);
    return IN6_IS_ADDR_LOOPBACK(&six.sin6_addr) != 0;
  }
  const auto& four = reinterpret_cast<const sockaddr_in&>(where.address);
  return (ntohl(four.sin_addr.s_addr) >> 24) == 127;
}

// While the tunnel is up its TUN routes catch every destination, and the tunnel would complete
// the probe's handshake itself in no time at all. Bound to the interface of the real default
// route the connect goes out over the network, as the tunnel's own outbound sockets do.
// Loopback stays unbound: it never reaches the TUN, and a bound socket could not reach it.
void bind_past_tunnel(int fd, const Resolved& where, const std::optional<std::string>& v4,
                      const std::optional<std::string>& v6) {
  const auto& name = where.address.ss_family == AF_INET6 ? v6 : v4;
  if (!name || is_loopback(where)) {
    return;
  }
  // Kernels before 5.7 want CAP_NET_RAW for this (EPERM); an unbound probe still measures
  // whenever the tunnel is down, so a refusal is not a reason to give up the figure.
  (void)::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name->c_str(),
                     static_cast<socklen_t>(name->size()));
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Pending {
  std::size_t index;
  Socket socket;
  Clock::time_point started;
};

std::int64_t whole_ms(Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

std::vector<ProbeResult> probe_tcp_connect(const std::vector<ProbeTarget>& targets,
                                           std::chrono::milliseconds timeout) {
  std::vector<ProbeResult> results(targets.size());
  std::map<std::string, std::optional<Resolved>> names;
  for (const auto& target : targets) {
    if (!names.contains(target.host)) {
      names.emplace(target.host, resolve(target.host));
    }
  }

  const auto v4_interface = linux_route::default_interface(linux_route::Family::V4, kTunnel);
  const auto v6_interface = linux_route::default_interface(linux_route::Family::V6, kTunnel);

  std::vector<Pending> pending;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& resolved = names.at(targets[i].host);
    if (!resolved) {
      continue;
    }
    results[i].address = resolved->text;
    Resolved where = *resolved;
    set_port(where, targets[i].port);
    Socket socket(
        ::socket(where.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (socket.fd() < 0) {
      continue;
    }
    bind_past_tunnel(socket.fd(), where, v4_interface, v6_interface);
    const auto started = Clock::now();
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&where.address), where.length) ==
        0) {
      results[i].ms = whole_ms(Clock::now() - started);
    } else if (errno == EINPROGRESS) {
      pending.push_back({i, std::move(socket), started});
    }
  }

  const auto deadline = Clock::now() + timeout;
  while (!pending.empty()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      break;
    }
    std::vector<pollfd> fds;
    fds.reserve(pending.size());
    for (const auto& p : pending) {
      fds.push_back({p.socket.fd(), POLLOUT, 0});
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
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (fds[k].revents == 0) {
        still.push_back(std::move(pending[k]));
        continue;
      }
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fds[k].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        results[pending[k].index].ms = whole_ms(now - pending[k].started);
      }
    }
    pending = std::move(still);
  }
  return results;
}

}  // namespace corvane::platform
