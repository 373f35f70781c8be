#pragma once
// How the system runs the privileged service: where it keeps its state and listens by default,
// how it is started and stopped, and (Windows) how it is registered with the service manager.

#include <filesystem>
#include <functional>

#include "common/outcome.h"
#include "service/service_options.h"

namespace corvane::platform {

// Linux: /run/corvane/service.sock, /var/lib/corvane, group corvane. Windows: the pipe
// \\.\pipe\corvane-service, %ProgramData%\Corvane\Service, local group Corvane.
// CORVANE_SERVICE_SOCKET names another socket or pipe on both.
service::ServiceDefaults service_defaults();

// Creates the service's state folder, readable by the service's own account and (Windows) the
// administrators only; an existing one is narrowed the same way. Empty, or why not.
std::string prepare_service_state_dir(const std::filesystem::path& dir);

// Runs `serve` until it returns, and stops it through `stop` when the system asks: Linux, and
// Windows with `console`, in the foreground (SIGTERM/SIGINT, Ctrl+C or the console closing);
// Windows otherwise under the service manager, which hears "starting", "running" once `serve`
// calls its `ready`, and "stopped" with the exit code. Returns the program's exit code.
using Serve = std::function<int(const std::function<void()>& ready)>;
int host_service(bool console, const Serve& serve, std::function<void()> stop);

// Windows: registers this program as the automatic LocalSystem service "Corvane" (restarted
// when it fails), or stops and removes it (done when it is absent). Linux: the package does.
common::Done install_service();
common::Done uninstall_service();

}  // namespace corvane::platform
