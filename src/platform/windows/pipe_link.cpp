// Overlapped I/O on one pipe handle: the reader's thread and any sender each wait for their own
// operation together with the link's "closed" event, so close() from any thread cancels what is
// waiting instead of leaving a reader blocked in ReadFile.

#include "platform/windows/pipe_link.h"

#include <deque>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"
#include "service/frame_codec.h"

namespace corvane::platform::windows {
namespace {

// Connection attempts while every instance of the pipe is taken (the service makes the next one
// as soon as it has let a client in).
constexpr int kBusyRetries = 3;
constexpr DWORD kBusyWaitMs = 2000;
constexpr DWORD kReadBytes = 65536;

enum class Direction { read, write };

struct Transfer {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
};

class PipeLink final : public ServiceLink {
 public:
  PipeLink(Handle pipe, Handle closed) : pipe_(std::move(pipe)), closed_(std::move(closed)) {}

  common::Done send(std::string_view payload) override {
    auto frame = service::encode_frame(payload);
    if (!frame.ok()) {
      return common::Failure{frame.error()};
    }
    const std::lock_guard lock(send_mutex_);
    std::string& rest = frame.value();
    std::size_t sent = 0;
    while (sent < rest.size()) {
      const auto part = static_cast<DWORD>(rest.size() - sent);
      const Transfer wrote = transfer(Direction::write, rest.data() + sent, part);
      if (wrote.error != ERROR_SUCCESS) {
        return common::Failure{"the service's connection broke: " +
                               system_error_text(static_cast<int>(wrote.error))};
      }
      sent += wrote.bytes;
    }
    return common::done();
  }

  common::Outcome<std::string> receive() override {
    while (ready_.empty()) {
      const Transfer got = transfer(Direction::read, buffer_.data(), kReadBytes);
      if (got.error != ERROR_SUCCESS || got.bytes == 0) {
        return common::Failure{"the service closed the connection"};
      }
      std::vector<std::string> frames;
      if (auto fed = reader_.feed(std::string_view(buffer_.data(), got.bytes), frames); !fed.ok()) {
        return common::Failure{"the service " + fed.error()};
      }
      ready_.insert(ready_.end(), frames.begin(), frames.end());
    }
    std::string next = std::move(ready_.front());
    ready_.pop_front();
    return next;
  }

  void close() override { SetEvent(closed_.get()); }

 private:
  // One read or write, waited for together with close(); ERROR_OPERATION_ABORTED once closed.
  Transfer transfer(Direction direction, char* data, DWORD size) {
    if (WaitForSingleObject(closed_.get(), 0) == WAIT_OBJECT_0) {
      return {0, ERROR_OPERATION_ABORTED};
    }
    const Handle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!finished) {
      return {0, GetLastError()};
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = finished.get();
    const BOOL started = direction == Direction::write
                             ? WriteFile(pipe_.get(), data, size, nullptr, &overlapped)
                             : ReadFile(pipe_.get(), data, size, nullptr, &overlapped);
    const DWORD start_error = started ? ERROR_SUCCESS : GetLastError();
    if (start_error != ERROR_SUCCESS && start_error != ERROR_IO_PENDING &&
        start_error != ERROR_MORE_DATA) {
      return {0, start_error};
    }
    if (start_error == ERROR_IO_PENDING) {
      const HANDLE waits[] = {finished.get(), closed_.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &overlapped);
      }
    }
    // Waits for the cancelled operation too: `overlapped` must outlive it.
    Transfer result;
    if (!GetOverlappedResult(pipe_.get(), &overlapped, &result.bytes, TRUE)) {
      // More of one message than fits: the rest comes with the next read.
      const DWORD error = GetLastError();
      result.error = error == ERROR_MORE_DATA ? ERROR_SUCCESS : error;
    }
    return result;
  }

  const Handle pipe_;
  const Handle closed_;  // set by close(), never reset
  std::mutex send_mutex_;
  // The receiving thread's alone:
  std::vector<char> buffer_ = std::vector<char>(kReadBytes);
  service::FrameReader reader_;
  std::deque<std::string> ready_;
};

common::Outcome<Handle> connect_pipe(const std::wstring& name) {
  // Identification only: the service may learn who we are but not act as us.
  const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  for (int attempt = 0;; ++attempt) {
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            flags, nullptr));
    if (pipe) {
      return pipe;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY && attempt < kBusyRetries) {
      WaitNamedPipeW(name.c_str(), kBusyWaitMs);
      continue;
    }
    return common::Failure{"cannot reach the service at " + to_utf8(name) + ": " +
                           system_error_text(static_cast<int>(error))};
  }
}

}  // namespace

common::Outcome<std::unique_ptr<ServiceLink>> open_pipe_link(const std::wstring& name,
                                                             const PipeOwnerRule& trusted) {
  auto pipe = connect_pipe(name);
  if (!pipe.ok()) {
    return common::Failure{pipe.error()};
  }
  if (auto owner = check_pipe_owner(pipe.value().get(), trusted); !owner.ok()) {
    return common::Failure{owner.error()};
  }
  Handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!closed) {
    return common::Failure{"cannot make an event: " +
                           system_error_text(static_cast<int>(GetLastError()))};
  }
  return std::unique_ptr<ServiceLink>(
      std::make_unique<PipeLink>(std::move(pipe).value(), std::move(closed)));
}

}  // namespace corvane::platform::windows
