#pragma once
// The parent-death signal is sent once: a tunnel program that ignores SIGTERM would outlive a
// Corvane that was killed outright, with the user's traffic still routed through it. So each
// child gets a watcher, a small separate process (a POSIX shell running a fixed script) whose
// input is a socket that only we hold the other end of. However we die, the kernel closes our
// end; the watcher reads the end of its input, sends the child SIGTERM so a well-behaved tunnel
// can remove its routes, and SIGKILL once the grace period has passed. When the child ends
// while we live, we tell the watcher to leave without signalling anything.
//
// The watcher is started through an intermediate process that exits at once, so it is never our
// child: nothing of ours has to reap it, and it never counts among our children. It runs in its
// own session, so a Ctrl-C meant for the program in a terminal does not end it.

#include <sys/types.h>

#include <chrono>

namespace corvane::platform::linux_os {

// SIGTERM to SIGKILL for a child whose parent has died: the child is gone about this long after
// Corvane, however Corvane ended.
inline constexpr std::chrono::milliseconds kOrphanGrace{3000};

class OrphanWatch {
 public:
  OrphanWatch() = default;
  ~OrphanWatch() { release(); }
  OrphanWatch(OrphanWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OrphanWatch& operator=(OrphanWatch&&) = delete;
  OrphanWatch(const OrphanWatch&) = delete;
  OrphanWatch& operator=(const OrphanWatch&) = delete;

  // Starts the watcher for `child`, which must be running and not yet reaped. Returns 0, or the
  // errno of the failure (no watcher runs then). Only async-signal-safe calls happen between
  // fork and exec.
  int start(pid_t child, std::chrono::milliseconds grace = kOrphanGrace);

  // Call once the child has been reaped: its pid may be reused from then on, so the watcher must
  // never signal it. The watcher leaves quietly. Calling it again does nothing.
  void release();

 private:
  int fd_ = -1;  // our end of the watcher's input
};

}  // namespace corvane::platform::linux_os
