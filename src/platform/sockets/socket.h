#pragma once
// A socket closed when it goes out of scope.

#include "platform/sockets/system.h"

namespace corvane::platform::sockets {

class Socket {
 public:
  explicit Socket(Handle handle) : handle_(handle) {}
  ~Socket() {
    if (handle_ != kNoHandle) {
      close(handle_);
    }
  }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  Handle get() const { return handle_; }

 private:
  Handle handle_;
};

}  // namespace corvane::platform::sockets
