// Linux's half of platform/sockets/system.h.
#include "platform/sockets/system.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::platform::sockets {

int start() {
  return 0;  // sockets need no starting here
}

Handle open_stream(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

void close(Handle socket) {
  ::close(socket);
}

bool connect_under_way() {
  return errno == EINPROGRESS;
}

int last_error() {
  return errno;
}

std::string resolver_error_text(int code) {
  return gai_strerror(code);
}

}  // namespace corvane::platform::sockets
