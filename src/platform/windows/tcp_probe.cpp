#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/windows/probe_route.h"

namespace corvane::platform {
namespace {

constexpr std::wstring_view kTunnel = L"Corvane";

using Clock = std::chrono::steady_clock;

// Winsock stays started for the rest of the process once a probe has needed it.
bool winsock_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data{};
    ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

struct Resolved {
  sockaddr_storage address{};
  int length = 0;
  std::string text;
};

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
  out.length = static_cast<int>(list->ai_addrlen);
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
// the probe's handshake itself in no time at all. Sent out of the adapter of the real default
// route the connect crosses the network, as the tunnel's own outbound sockets do. Loopback
// stays unbound: it never reaches the TUN. A refused option leaves the socket as it was.
void bind_past_tunnel(SOCKET s, const Resolved& where, const std::optional<std::uint32_t>& v4,
                      const std::optional<std::uint32_t>& v6) {
  if (is_loopback(where)) {
    return;
  }
  if (where.address.ss_family == AF_INET6) {
    if (v6) {
      // IPv6 takes the index in host order, IPv4 in network order.
      const DWORD index = *v6;
      (void)::setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<const char*>(&index),
                         sizeof index);
    }
  } else if (v4) {
    const DWORD index = htonl(*v4);
    (void)::setsockopt(s, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index),
                       sizeof index);
  }
}

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) {
      ::closesocket(s_);
    }
  }
  Socket(Socket&& other) noexcept : s_(other.s_) { other.s_ = INVALID_SOCKET; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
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
  if (!winsock_ready()) {
    return results;
  }
  std::map<std::string, std::optional<Resolved>> names;
  for (const auto& target : targets) {
    if (!names.contains(target.host)) {
      names.emplace(target.host, resolve(target.host));
    }
  }

  const auto v4_interface = windows_route::default_interface(AF_INET, kTunnel);
  const auto v6_interface = windows_route::default_interface(AF_INET6, kTunnel);

  std::vector<Pending> pending;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& resolved = names.at(targets[i].host);
    if (!resolved) {
      continue;
    }
    results[i].address = resolved->text;
    Resolved where = *resolved;
    set_port(where, targets[i].port);
    Socket socket(::socket(where.address.ss_family, SOCK_STREAM, IPPROTO_TCP));
    u_long non_blocking = 1;
    if (socket.get() == INVALID_SOCKET ||
        ::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) {
      continue;
    }
    bind_past_tunnel(socket.get(), where, v4_interface, v6_interface);
    const auto started = Clock::now();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where.address), where.length) ==
        0) {
      results[i].ms = whole_ms(Clock::now() - started);
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      pending.push_back({i, std::move(socket), started});
    }
  }

  // select, not WSAPoll: WSAPoll does not report a refused connect on older Windows 10.
  // A failed connect shows in the exception set, a finished one in the write set. The
  // request allows at most FD_SETSIZE (64) targets, so one set holds them all.
  const auto deadline = Clock::now() + timeout;
  while (!pending.empty() && pending.size() <= FD_SETSIZE) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      break;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const auto& p : pending) {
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
    for (auto& p : pending) {
      if (FD_ISSET(p.socket.get(), &failed)) {
        continue;
      }
      if (FD_ISSET(p.socket.get(), &writable)) {
        results[p.index].ms = whole_ms(now - p.started);
        continue;
      }
      still.push_back(std::move(p));
    }
    pending = std::move(still);
  }
  return results;
}

}  // namespace corvane::platform
