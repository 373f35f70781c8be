// Windows's half of platform/sockets/system.h.
#include "platform/sockets/system.h"

#include "platform/errors.h"

namespace corvane::platform::sockets {

int start() {
  // Thread-safe once, and never cleaned up: sockets may be used until the process ends.
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

// Inheritable, as Winsock makes every socket, yet no child gets it: the children we start are
// handed only the handles listed for them (child_process.cpp).
Handle open_stream(int family) {
  const SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  u_long non_blocking = 1;
  if (socket != INVALID_SOCKET && ::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

void close(Handle socket) {
  ::closesocket(socket);
}

bool connect_under_way() {
  return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

int last_error() {
  return ::WSAGetLastError();
}

// getaddrinfo's codes are Winsock error codes, which the system describes like any other.
std::string resolver_error_text(int code) {
  return system_error_text(code);
}

}  // namespace corvane::platform::sockets
