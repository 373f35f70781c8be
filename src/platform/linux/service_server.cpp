// The service's socket on Linux: one thread polls the listening socket, every client and a wake
// descriptor. Reads and writes never block, so a client that stops reading or writing only
// costs its own connection; what other threads send waits in each client's outbox under one
// lock and is written when the socket takes it.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/peer_check.h"
#include "platform/service_refusal.h"
#include "platform/service_server.h"
#include "service/frame_codec.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadChunk = 65536;
constexpr int kReadsPerRound = 16;  // then the others get their turn
constexpr int kPollMs = 200;

common::Outcome<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    return common::Failure{"the socket path is empty or too long: " + text};
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Another service answering on the path means this one must not take it over.
bool answered(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

common::Done clear_path(const std::filesystem::path& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return common::done();
  }
  if (!S_ISSOCK(info.st_mode)) {
    return common::Failure{path.string() + " exists and is not a socket; it was left alone"};
  }
  if (answered(address)) {
    return common::Failure{"another Corvane service already listens on " + path.string()};
  }
  if (::unlink(path.c_str()) != 0) {
    return common::Failure{"cannot remove the stale socket " + path.string() + ": " +
                           system_error_text(errno)};
  }
  return common::done();
}

common::Done make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) {
    return common::done();
  }
  std::filesystem::create_directories(folder, ec);
  if (ec || ::chmod(folder.c_str(), 0755) != 0) {
    return common::Failure{"cannot create " + folder.string() + ": " +
                           (ec ? ec.message() : system_error_text(errno))};
  }
  return common::done();
}

// Best effort: the peer is about to be let go either way.
void send_now(int fd, const std::string& payload) {
  auto frame = service::encode_frame(payload);
  if (frame.ok()) {
    (void)::send(fd, frame.value().data(), frame.value().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

struct Connection {
  int fd = -1;
  service::FrameReader reader;
  Clock::time_point last_byte = Clock::now();
};

struct Outbox {
  std::string bytes;
  bool overflowed = false;
};

class PollServer final : public ServiceServer {
 public:
  PollServer(ServiceServerSettings settings, int listen_fd, int wake_fd, ino_t inode)
      : settings_(std::move(settings)), listen_fd_(listen_fd), wake_fd_(wake_fd), inode_(inode) {}

  ~PollServer() override {
    for (auto& [id, connection] : connections_) {
      ::close(connection.fd);
    }
    ::close(listen_fd_);
    ::close(wake_fd_);
    struct stat info {};
    // Only our own socket: a later service may have put its own there.
    if (::lstat(settings_.socket.c_str(), &info) == 0 && info.st_ino == inode_) {
      ::unlink(settings_.socket.c_str());
    }
  }

  void run(const Greeting& greeting, const Handler& handler) override {
    while (!stopping_.load()) {
      std::vector<pollfd> polled = watch_list();
      const int ready = ::poll(polled.data(), polled.size(), kPollMs);
      if (ready < 0 && errno != EINTR) {
        std::cerr << "corvane-service: poll failed: " << system_error_text(errno) << std::endl;
        break;
      }
      drain_wake();
      if (polled[1].revents & POLLIN) {
        accept_all(greeting);
      }
      for (std::size_t i = 2; i < polled.size(); ++i) {
        serve(polled[i], handler);
      }
      let_go_of_stalled();
    }
    const std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) {
      ::close(connection.fd);
    }
    connections_.clear();
    outboxes_.clear();
  }

  void stop() override {
    stopping_.store(true);
    wake();
  }

  void send(ClientId client, std::string payload) override {
    auto frame = service::encode_frame(payload);
    if (!frame.ok()) {
      std::cerr << "corvane-service: " << frame.error() << std::endl;
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      const auto found = outboxes_.find(client);
      if (found == outboxes_.end()) {
        return;
      }
      queue(found->second, frame.value());
    }
    wake();
  }

  void broadcast(std::string payload) override {
    auto frame = service::encode_frame(payload);
    if (!frame.ok()) {
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      for (auto& [id, outbox] : outboxes_) {
        queue(outbox, frame.value());
      }
    }
    wake();
  }

 private:
  void queue(Outbox& outbox, const std::string& frame) const {
    if (outbox.bytes.size() + frame.size() > settings_.max_unsent_bytes) {
      outbox.overflowed = true;
      return;
    }
    outbox.bytes += frame;
  }

  void wake() const {
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }

  void drain_wake() const {
    std::uint64_t count = 0;
    (void)::read(wake_fd_, &count, sizeof count);
  }

  std::vector<pollfd> watch_list() {
    std::vector<pollfd> polled{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const std::lock_guard lock(mutex_);
    for (auto& [id, connection] : connections_) {
      const bool unsent = !outboxes_[id].bytes.empty();
      polled.push_back({connection.fd, static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0});
    }
    return polled;
  }

  void accept_all(const Greeting& greeting) {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        return;  // none waiting (or a peer gone before we took it)
      }
      const std::string refused = peer_refusal(fd, settings_.group);
      if (!refused.empty()) {
        std::cerr << "corvane-service: " << refused << std::endl;
        send_now(fd, service_refusal(refused));
        ::close(fd);
        continue;
      }
      const std::lock_guard lock(mutex_);
      if (connections_.size() >= settings_.max_clients) {
        send_now(fd, service_refusal("Corvane's service is busy: too many clients at once"));
        ::close(fd);
        continue;
      }
      const ClientId id = ++last_id_;
      connections_[id].fd = fd;
      // Taken under the lock that broadcasts take: no transition falls between the greeting and
      // the events that follow it.
      queue(outboxes_[id], service::encode_frame(greeting()).value());
    }
  }

  int fd_of(ClientId id) {
    const auto found = connections_.find(id);
    return found == connections_.end() ? -1 : found->second.fd;
  }

  void serve(const pollfd& polled, const Handler& handler) {
    ClientId id = 0;
    Connection* connection = nullptr;
    for (auto& [key, value] : connections_) {
      if (value.fd == polled.fd) {
        id = key;
        connection = &value;
      }
    }
    if (connection == nullptr) {
      return;
    }
    if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) && !take_in(id, *connection, handler)) {
      return end(id);
    }
    if ((polled.revents & POLLOUT) && !flush(id)) {
      return end(id);
    }
  }

  // False when the connection is over: it ended, broke the framing or sent no request.
  bool take_in(ClientId id, Connection& connection, const Handler& handler) {
    std::vector<std::string> frames;
    char buffer[kReadChunk];
    for (int round = 0; round < kReadsPerRound; ++round) {
      const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) {
        return false;
      }
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          break;
        }
        return false;
      }
      connection.last_byte = Clock::now();
      if (!connection.reader.feed(std::string_view(buffer, got), frames).ok()) {
        return false;
      }
    }
    for (const std::string& frame : frames) {
      if (!handler(id, frame)) {
        return false;
      }
    }
    return true;
  }

  bool flush(ClientId id) {
    const std::lock_guard lock(mutex_);
    Outbox& outbox = outboxes_[id];
    while (!outbox.bytes.empty()) {
      const ssize_t wrote =
          ::send(fd_of(id), outbox.bytes.data(), outbox.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      }
      outbox.bytes.erase(0, static_cast<std::size_t>(wrote));
    }
    return true;
  }

  void let_go_of_stalled() {
    const auto now = Clock::now();
    std::vector<ClientId> gone;
    {
      const std::lock_guard lock(mutex_);
      for (auto& [id, connection] : connections_) {
        const bool silent =
            connection.reader.mid_frame() && now - connection.last_byte >= settings_.silence_limit;
        if (silent || outboxes_[id].overflowed) {
          gone.push_back(id);
        }
      }
    }
    for (const ClientId id : gone) {
      end(id);
    }
  }

  void end(ClientId id) {
    const std::lock_guard lock(mutex_);
    const auto found = connections_.find(id);
    if (found != connections_.end()) {
      ::close(found->second.fd);
      connections_.erase(found);
    }
    outboxes_.erase(id);
  }

  const ServiceServerSettings settings_;
  const int listen_fd_;
  const int wake_fd_;
  const ino_t inode_;
  std::atomic<bool> stopping_{false};
  ClientId last_id_ = 0;
  std::mutex mutex_;  // the maps below: the loop owns connections, senders touch outboxes
  std::map<ClientId, Connection> connections_;
  std::map<ClientId, Outbox> outboxes_;
};

}  // namespace

common::Outcome<std::unique_ptr<ServiceServer>> open_service_server(
    const ServiceServerSettings& settings) {
  const auto address = address_of(settings.socket);
  if (!address.ok()) {
    return common::Failure{address.error()};
  }
  if (auto made = make_folder(settings.socket.parent_path()); !made.ok()) {
    return common::Failure{made.error()};
  }
  if (auto cleared = clear_path(settings.socket, address.value()); !cleared.ok()) {
    return common::Failure{cleared.error()};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return common::Failure{"cannot make a socket: " + system_error_text(errno)};
  }
  struct stat info {};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof address.value()) !=
          0 ||
      ::chmod(settings.socket.c_str(), 0666) != 0 || ::listen(fd, 64) != 0 ||
      ::lstat(settings.socket.c_str(), &info) != 0) {
    const std::string why = system_error_text(errno);
    ::close(fd);
    return common::Failure{"cannot listen on " + settings.socket.string() + ": " + why};
  }
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const std::string why = system_error_text(errno);
    ::close(fd);
    return common::Failure{"cannot make a wake descriptor: " + why};
  }
  return std::unique_ptr<ServiceServer>(
      std::make_unique<PollServer>(settings, fd, wake_fd, info.st_ino));
}

}  // namespace corvane::platform
