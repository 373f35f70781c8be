#pragma once
// A client of the service's pipe that can misbehave: raw bytes out, frames in, with a limit on
// every wait. It opens the pipe as the window must: read and write data, never the right to
// make pipe instances of its own, which the service's access list does not grant.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/frame_codec.h"

namespace corvane::platform::test {

class PipeClient {
 public:
  explicit PipeClient(const std::wstring& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      pipe_ = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                          0, nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) {
        break;
      }
      WaitNamedPipeW(name.c_str(), 200);
    }
  }
  ~PipeClient() {
    if (connected()) {
      CloseHandle(pipe_);
    }
  }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
  void write_raw(const std::string& bytes) {
    DWORD wrote = 0;
    (void)WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  }
  void write_frame(const std::string& payload) {
    write_raw(service::encode_frame(payload).value());
  }
  // The next frame, or nothing when the connection ended or `limit` passed first.
  std::optional<std::string> read_frame(
      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (ready_.empty()) {
      DWORD available = 0;
      if (PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) == 0) {
        ended_ = true;
        return std::nullopt;
      }
      if (available == 0) {
        if (std::chrono::steady_clock::now() >= until) {
          return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::vector<char> buffer(available);
      DWORD got = 0;
      if (ReadFile(pipe_, buffer.data(), available, &got, nullptr) == 0 || got == 0) {
        ended_ = true;
        return std::nullopt;
      }
      if (!reader_.feed(std::string_view(buffer.data(), got), ready_).ok()) {
        return std::nullopt;
      }
    }
    std::string next = ready_.front();
    ready_.erase(ready_.begin());
    return next;
  }
  // True once the other end has closed (reading what is left on the way).
  bool ends_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < until) {
      (void)read_frame(std::chrono::milliseconds(100));
    }
    return ended_;
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  bool ended_ = false;
  service::FrameReader reader_;
  std::vector<std::string> ready_;
};

}  // namespace corvane::platform::test
