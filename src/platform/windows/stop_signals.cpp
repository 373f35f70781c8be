// Stop requests on Windows: Ctrl+C, Ctrl+Break and the console window closing (a service run
// with --console), and the service manager's stop and shutdown controls, which service_host
// passes on through request_stop(). Either way the stop runs once, on a thread of its own: the
// console handler must return promptly, and the control handler runs on the dispatcher's thread.

#include "platform/stop_signals.h"

#include <windows.h>

#include <mutex>
#include <thread>
#include <utility>

#include "platform/windows/stop_request.h"

namespace corvane::platform {
namespace {

std::mutex stop_mutex;
std::function<void()> pending_stop;  // taken by the first request

BOOL WINAPI console_control(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      windows::request_stop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: wait here for the stop, which
      // ends the process when the service has let go of the tunnel and the block.
      windows::request_stop();
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void on_stop_signal(std::function<void()> stop) {
  {
    const std::lock_guard lock(stop_mutex);
    pending_stop = std::move(stop);
  }
  SetConsoleCtrlHandler(console_control, TRUE);
}

namespace windows {

void request_stop() {
  std::function<void()> stop;
  {
    const std::lock_guard lock(stop_mutex);
    stop = std::exchange(pending_stop, nullptr);
  }
  if (stop) {
    std::thread(std::move(stop)).detach();
  }
}

}  // namespace windows
}  // namespace corvane::platform
