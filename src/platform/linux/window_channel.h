#pragma once
// One end of the socket between corvane and its window process: length-prefixed frames (the
// service's framing), read and written on the GLib main loop without ever blocking it. Each side
// sends JSON objects; a file's bytes follow their header as a raw frame of their own.

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/frame_codec.h"

namespace corvane::platform::gtk {

class WindowChannel {
 public:
  // Takes `fd` (made non-blocking here, closed by the destructor). `on_frame` gets every whole
  // frame in order; `on_closed` runs once when the other end has gone or sent what cannot be read.
  WindowChannel(int fd, std::function<void(std::string frame)> on_frame,
                std::function<void()> on_closed);
  ~WindowChannel();
  WindowChannel(const WindowChannel&) = delete;
  WindowChannel& operator=(const WindowChannel&) = delete;

  // Queues one frame; false when it cannot be one (empty or over the limit) or the link is gone.
  bool send(std::string_view payload);
  bool open() const { return fd_ >= 0; }

 private:
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self);
  bool read_some();
  bool write_some();
  void watch();
  void close_link();

  int fd_;
  guint source_ = 0;
  GIOCondition watched_ = static_cast<GIOCondition>(0);
  service::FrameReader reader_;
  std::string outgoing_;
  std::function<void(std::string)> on_frame_;
  std::function<void()> on_closed_;
};

}  // namespace corvane::platform::gtk
