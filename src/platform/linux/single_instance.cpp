// One copy per user on Linux: flock on "<name>.lock" decides who is first; the first listens on
// the Unix socket "<name>.sock" beside it, and a later start connects there, says "show" and
// waits for "ok". Both live in $XDG_RUNTIME_DIR (private to the user), else in the data folder,
// so no session bus is needed.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/data_folder.h"
#include "platform/errors.h"
#include "platform/private_files.h"
#include "platform/single_instance.h"

namespace corvane::platform {

namespace {

using namespace std::chrono_literals;

// Long enough for a first copy that is still building its window on a busy machine.
constexpr auto kAnswerWait = 15s;
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string errno_text(const std::string& what) {
  return what + ": " + system_error_text(errno);
}

std::filesystem::path instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, error)) {
    return runtime;
  }
  auto folder = data_folder();
  create_private_dir(folder);
  return folder;
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) {
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Waits up to `wait` for `fd` to become readable; false on timeout or error.
bool readable_within(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads until `expected` arrived whole, the peer closed, or the deadline passed.
bool receive_exactly(int fd, std::string_view expected,
                     std::chrono::steady_clock::time_point until) {
  std::string got;
  char buffer[16];
  while (got.size() < expected.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left <= 0ms || !readable_within(fd, left)) {
      return false;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  return got == expected;
}

class SocketGuard final : public InstanceGuard {
 public:
  SocketGuard(Fd lock, Fd listener, std::filesystem::path socket_path)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)) {}

  ~SocketGuard() override {
    stop();
    std::error_code error;
    std::filesystem::remove(socket_path_, error);
  }

  void listen(Host& host, std::function<void()> wake) override {
    if (thread_.joinable()) {
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return;
    }
    stop_read_.reset(ends[0]);
    stop_write_.reset(ends[1]);
    thread_ = std::thread([this, &host, wake = std::move(wake)] { serve(host, wake); });
  }

  void stop() override {
    if (!thread_.joinable()) {
      return;
    }
    const char byte = 0;
    (void)!::write(stop_write_.get(), &byte, 1);
    thread_.join();
  }

 private:
  // Each connection is one request; a peer that says anything else is closed unanswered.
  void serve(Host& host, const std::function<void()>& wake) {
    for (;;) {
      pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (entries[1].revents != 0) {
        return;
      }
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        continue;
      }
      if (receive_exactly(peer.get(), kRequest, std::chrono::steady_clock::now() + 2s)) {
        host.post(wake);
        (void)send_all(peer.get(), kAnswer);
      }
    }
  }

  Fd lock_;  // held (flock) for the guard's whole life
  Fd listener_;
  std::filesystem::path socket_path_;
  Fd stop_read_;
  Fd stop_write_;
  std::thread thread_;
};

// The first copy: with the lock held, nobody else can be listening, so a socket left behind by
// a crashed copy is replaced.
InstanceClaim become_first(Fd lock, const std::filesystem::path& socket_path,
                           const sockaddr_un& address) {
  InstanceClaim claim;
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) {
    claim.error = errno_text("the instance socket could not be made");
    return claim;
  }
  const mode_t old_mask = ::umask(0077);
  const int bound =
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener.get(), 8) != 0) {
    claim.error = errno_text("the instance socket could not be opened at " + socket_path.string());
    return claim;
  }
  claim.role = InstanceRole::first;
  claim.guard = std::make_unique<SocketGuard>(std::move(lock), std::move(listener), socket_path);
  return claim;
}

// A later copy: the first may still be between taking the lock and listening, so a refused or
// missing socket is tried again until the deadline.
InstanceClaim hand_over(const sockaddr_un& address) {
  InstanceClaim claim;
  claim.role = InstanceRole::unanswered;
  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  while (std::chrono::steady_clock::now() < until) {
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) {
      claim.error = errno_text("the instance socket could not be made");
      return claim;
    }
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      claim.error = errno_text("the running Corvane could not be reached");
      return claim;
    }
    if (send_all(peer.get(), kRequest) && receive_exactly(peer.get(), kAnswer, until)) {
      claim.role = InstanceRole::handed_over;
      return claim;
    }
    break;
  }
  claim.error = "another Corvane is running but did not answer";
  return claim;
}

}  // namespace

InstanceClaim claim_instance(std::string_view name) {
  InstanceClaim claim;
  const std::filesystem::path folder = instance_folder();
  const std::filesystem::path socket_path = folder / (std::string(name) + ".sock");
  sockaddr_un address;
  if (!socket_address(socket_path, address)) {
    claim.error = "the instance socket path is too long: " + socket_path.string();
    return claim;
  }
  const std::filesystem::path lock_path = folder / (std::string(name) + ".lock");
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    claim.error = errno_text("the instance lock could not be opened at " + lock_path.string());
    return claim;
  }
  int locked = 0;
  do {
    locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    return become_first(std::move(lock), socket_path, address);
  }
  if (errno != EWOULDBLOCK) {
    claim.error = errno_text("the instance lock could not be taken");
    return claim;
  }
  return hand_over(address);
}

}  // namespace corvane::platform
