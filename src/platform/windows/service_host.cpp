// The service on Windows: under the service manager by default (StartServiceCtrlDispatcherW),
// or in the foreground with --console for development, tests and Wine. The stop and shutdown
// controls and Ctrl+C reach the same stop.

#include "platform/service_host.h"

#include <windows.h>

#include <iostream>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/stop_signals.h"
#include "platform/windows/service_identity.h"
#include "platform/windows/stop_request.h"

namespace corvane::platform {
namespace {

// What ServiceMain needs; the dispatcher gives it no argument of ours.
struct Hosted {
  const Serve* serve = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex mutex;  // the status, set from ServiceMain's thread and the control handler's
  SERVICE_STATUS status{};
  int exit_code = 0;
};
Hosted hosted;

void report(DWORD state, DWORD wait_hint_ms = 0) {
  const std::lock_guard lock(hosted.mutex);
  hosted.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  hosted.status.dwCurrentState = state;
  // Only a running service takes controls; stopping twice is not a thing.
  hosted.status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  hosted.status.dwWaitHint = wait_hint_ms;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
    ++hosted.status.dwCheckPoint;
  } else {
    hosted.status.dwCheckPoint = 0;
  }
  if (state == SERVICE_STOPPED && hosted.exit_code != 0) {
    hosted.status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    hosted.status.dwServiceSpecificExitCode = static_cast<DWORD>(hosted.exit_code);
  }
  SetServiceStatus(hosted.handle, &hosted.status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Disconnecting the tunnel and lifting a block take a few seconds at most.
      report(SERVICE_STOP_PENDING, 30000);
      windows::request_stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  hosted.handle = RegisterServiceCtrlHandlerExW(windows::kServiceName, control, nullptr);
  if (hosted.handle == nullptr) {
    hosted.exit_code = 1;
    return;
  }
  report(SERVICE_START_PENDING, 10000);
  hosted.exit_code = (*hosted.serve)([] { report(SERVICE_RUNNING); });
  report(SERVICE_STOPPED);
}

}  // namespace

int host_service(bool console, const Serve& serve, std::function<void()> stop) {
  on_stop_signal(std::move(stop));
  if (console) {
    return serve([] {});
  }
  hosted.serve = &serve;
  std::wstring name = windows::kServiceName;
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table) == 0) {
    const DWORD code = GetLastError();
    std::cerr << "corvane-service: not started by the service manager ("
              << system_error_text(static_cast<int>(code))
              << "); run it with --console to serve in the foreground" << std::endl;
    return 1;
  }
  return hosted.exit_code;
}

}  // namespace corvane::platform
