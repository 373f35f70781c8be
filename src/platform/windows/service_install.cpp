// corvane-service.exe --install / --uninstall: the service manager's entry for this program,
// made with the program's own path (quoted: it lies below "Program Files"), started
// automatically as LocalSystem and started again when it fails.

#include <windows.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/service_host.h"
#include "platform/windows/own_executable.h"
#include "platform/windows/service_identity.h"

namespace corvane::platform {
namespace {

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE raw) : raw_(raw) {}
  ~ServiceHandle() {
    if (raw_ != nullptr) {
      CloseServiceHandle(raw_);
    }
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  void reset(SC_HANDLE raw) {
    if (raw_ != nullptr) {
      CloseServiceHandle(raw_);
    }
    raw_ = raw;
  }
  SC_HANDLE get() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  SC_HANDLE raw_;
};

common::Failure failed(const char* what, DWORD code = GetLastError()) {
  return common::Failure{std::string(what) + ": " + system_error_text(static_cast<int>(code))};
}

// Restarted after 5 s, twice, then after a minute; the count starts again after a day.
common::Done set_recovery(SC_HANDLE service) {
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = static_cast<DWORD>(std::size(actions));
  failure.lpsaActions = actions;
  if (ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) == 0) {
    return failed("cannot set the service's recovery");
  }
  // A service that stops with an error of its own counts as failed too, not only a crash.
  SERVICE_FAILURE_ACTIONS_FLAG on_error{TRUE};
  (void)ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error);
  SERVICE_DESCRIPTIONW description{};
  std::wstring text = L"Runs Corvane's tunnel and its firewall block for the Corvane window.";
  description.lpDescription = text.data();
  (void)ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
  return common::done();
}

// Asks a running service to stop and waits (up to a minute) until it has.
void stop_and_wait(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status) == 0 &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    return;
  }
  for (int i = 0; i < 600 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (QueryServiceStatus(service, &status) == 0) {
      return;
    }
  }
}

}  // namespace

common::Done install_service() {
  const auto program = windows::own_executable_path(MAX_PATH);
  if (!program) {
    return failed("cannot tell where this program is");
  }
  const std::wstring command = L"\"" + program->wstring() + L"\"";
  ServiceHandle manager(
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    return failed("cannot open the service manager (run as administrator)");
  }
  ServiceHandle service(CreateServiceW(
      manager.get(), windows::kServiceName, windows::kServiceDisplayName, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
      nullptr, nullptr, nullptr /* LocalSystem */, nullptr));
  if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
    // An earlier install (or an update over one): point it at this program.
    service.reset(OpenServiceW(manager.get(), windows::kServiceName, SERVICE_ALL_ACCESS));
    if (service &&
        ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                             SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                             L"LocalSystem", L"", windows::kServiceDisplayName) == 0) {
      return failed("cannot update the existing service");
    }
  }
  if (!service) {
    return failed("cannot register the service");
  }
  return set_recovery(service.get());
}

common::Done uninstall_service() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    return failed("cannot open the service manager (run as administrator)");
  }
  ServiceHandle service(OpenServiceW(manager.get(), windows::kServiceName,
                                     SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD code = GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      return common::done();  // nothing to remove
    }
    return failed("cannot open the service", code);
  }
  stop_and_wait(service.get());
  if (DeleteService(service.get()) == 0 && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return failed("cannot remove the service");
  }
  return common::done();
}

}  // namespace corvane::platform
