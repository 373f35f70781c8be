#include "platform/linux/window_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane::platform::gtk {

WindowChannel::WindowChannel(int fd, std::function<void(std::string)> on_frame,
                             std::function<void()> on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
  (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  watch();
}

WindowChannel::~WindowChannel() {
  if (source_ != 0) {
    g_source_remove(source_);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool WindowChannel::send(std::string_view payload) {
  if (fd_ < 0) {
    return false;
  }
  auto frame = service::encode_frame(payload);
  if (!frame.ok()) {
    g_printerr("corvane: a window message was not sent: %s\n", frame.error().c_str());
    return false;
  }
  outgoing_ += frame.value();
  // Written at once when the socket takes it; what is left waits for the loop.
  if (!write_some()) {
    close_link();
    return false;
  }
  watch();
  return true;
}

void WindowChannel::watch() {
  if (fd_ < 0) {
    return;
  }
  const auto wanted =
      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | (outgoing_.empty() ? 0 : G_IO_OUT));
  if (source_ != 0 && wanted == watched_) {
    return;
  }
  if (source_ != 0) {
    g_source_remove(source_);
  }
  watched_ = wanted;
  source_ = g_unix_fd_add(fd_, wanted, on_ready, this);
}

gboolean WindowChannel::on_ready(gint, GIOCondition condition, gpointer data) {
  auto* self = static_cast<WindowChannel*>(data);
  bool alive = true;
  if ((condition & G_IO_OUT) != 0) {
    alive = self->write_some();
  }
  if (alive && (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0) {
    alive = self->read_some();
  }
  if (!alive) {
    self->close_link();
    return G_SOURCE_REMOVE;
  }
  // Watches for writing only while something waits to be written. This source may be replaced
  // here (or was, by a send from a handler): GLib never dispatches a removed source again.
  self->watch();
  return G_SOURCE_CONTINUE;
}

bool WindowChannel::write_some() {
  while (!outgoing_.empty()) {
    const ssize_t sent = ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    outgoing_.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

bool WindowChannel::read_some() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got == 0) {
      return false;
    }
    if (got < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    std::vector<std::string> frames;
    if (!reader_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), frames).ok()) {
      return false;
    }
    for (auto& frame : frames) {
      on_frame_(std::move(frame));
      if (fd_ < 0) {
        return true;  // a handler ended the link
      }
    }
  }
}

void WindowChannel::close_link() {
  if (source_ != 0) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (fd_ < 0) {
    return;
  }
  ::close(fd_);
  fd_ = -1;
  outgoing_.clear();
  if (on_closed_) {
    auto closed = std::move(on_closed_);
    closed();
  }
}

}  // namespace corvane::platform::gtk
