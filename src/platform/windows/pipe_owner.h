#pragma once
// Who made a named pipe, read from the client's own handle. The name of a pipe belongs to
// whoever creates it first, so while the service is down any program could take it; the owner
// tells the service's pipe apart: only LocalSystem, or an administrator's elevated token, can
// make an object owned by the system or by the Administrators group.

#include <windows.h>

#include <functional>
#include <string>

#include "common/outcome.h"

namespace corvane::platform::windows {

// Whether a pipe owned by this SID may be trusted to be the service.
using PipeOwnerRule = std::function<bool(PSID owner)>;

// The service's rule: owned by LocalSystem or by the Administrators group.
bool is_privileged_owner(PSID owner);

// Passes when the pipe's owner passes `trusted`; otherwise says whose the pipe is.
common::Done check_pipe_owner(HANDLE pipe, const PipeOwnerRule& trusted);

// "S-1-5-18" and the like, for messages.
std::string sid_text(PSID sid);

}  // namespace corvane::platform::windows
