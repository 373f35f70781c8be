#pragma once
// Sole owner of a Win32 handle: closed when the owner goes, never twice.

#include <windows.h>

#include <utility>

namespace corvane::platform::windows {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE raw) : raw_(raw == INVALID_HANDLE_VALUE ? nullptr : raw) {}
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.raw_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  void reset(HANDLE raw = nullptr) {
    if (raw_ != nullptr) CloseHandle(raw_);
    raw_ = raw;
  }

 private:
  HANDLE raw_ = nullptr;
};

}  // namespace corvane::platform::windows
