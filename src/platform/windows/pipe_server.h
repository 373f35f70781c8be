#pragma once
// The service's named pipe on Windows, with the peer check as a seam: the system's token check
// in the program, a test's own verdict in tests.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "common/outcome.h"
#include "platform/service_server.h"

namespace corvane::platform::windows {

// "" when the client process at the other end of `pipe` may use the service, else the refusal
// it is sent before the pipe is closed.
using PeerCheck = std::function<std::string(HANDLE pipe, const std::string& group)>;

// LocalSystem, a member of Administrators with an elevated token, or a member of the local
// group `group` (when such a group exists) is served; anyone else is refused, named.
std::string token_peer_refusal(HANDLE pipe, const std::string& group);

// The pipe named by settings.socket (\\.\pipe\NAME); fails when another process owns the name.
common::Outcome<std::unique_ptr<ServiceServer>> open_pipe_server(
    const ServiceServerSettings& settings, PeerCheck check);

}  // namespace corvane::platform::windows
