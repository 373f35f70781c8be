// The window's connection to the service on Linux: a Unix stream socket, blocking reads on the
// reader's thread and whole-frame writes under a lock so two senders never interleave.

#include "platform/service_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "service/frame_codec.h"

namespace corvane::platform {
namespace {

constexpr const char* kDefaultSocket = "/run/corvane/service.sock";

class SocketLink final : public ServiceLink {
 public:
  explicit SocketLink(int fd) : fd_(fd) {}
  ~SocketLink() override { ::close(fd_); }
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  common::Done send(std::string_view payload) override {
    auto frame = service::encode_frame(payload);
    if (!frame.ok()) {
      return common::Failure{frame.error()};
    }
    const std::lock_guard lock(send_mutex_);
    std::string_view rest = frame.value();
    while (!rest.empty()) {
      const ssize_t wrote = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (wrote < 0) {
        if (errno == EINTR) {
          continue;
        }
        return common::Failure{"the service's connection broke: " + system_error_text(errno)};
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return common::done();
  }

  common::Outcome<std::string> receive() override {
    while (ready_.empty()) {
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return common::Failure{"the service closed the connection"};
      }
      std::vector<std::string> frames;
      if (auto fed = reader_.feed(std::string_view(buffer, got), frames); !fed.ok()) {
        return common::Failure{"the service " + fed.error()};
      }
      ready_.insert(ready_.end(), frames.begin(), frames.end());
    }
    std::string next = std::move(ready_.front());
    ready_.pop_front();
    return next;
  }

  void close() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
  std::mutex send_mutex_;
  service::FrameReader reader_;  // the receiving thread's alone
  std::deque<std::string> ready_;
};

}  // namespace

std::filesystem::path service_socket_path() {
  const char* chosen = std::getenv("CORVANE_SERVICE_SOCKET");  // NOLINT: read once, at start
  return chosen != nullptr && *chosen != '\0' ? chosen : kDefaultSocket;
}

common::Outcome<std::unique_ptr<ServiceLink>> open_service_link(
    const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = socket.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    return common::Failure{"the service's socket path is empty or too long: " + text};
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return common::Failure{"cannot make a socket: " + system_error_text(errno)};
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string why = system_error_text(errno);
    ::close(fd);
    return common::Failure{"cannot reach the service at " + text + ": " + why};
  }
  return std::unique_ptr<ServiceLink>(std::make_unique<SocketLink>(fd));
}

}  // namespace corvane::platform
