#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <map>
#include <mutex>

namespace corvane::platform {
namespace {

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
