// Stop signals on Linux: blocked in every thread (they inherit the mask) and taken by one
// thread with sigwait, so the stop runs as ordinary code rather than in a signal handler.

#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace corvane::platform {

void on_stop_signal(std::function<void()> stop) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // A client that goes away while an answer is written must not end the service.
  signal(SIGPIPE, SIG_IGN);
  std::thread([stops, stop = std::move(stop)] {
    int taken = 0;
    if (sigwait(&stops, &taken) == 0) {
      stop();
    }
  }).detach();
}

}  // namespace corvane::platform
