#pragma once
// The window's connection to the service over a named pipe, trusting the pipe only when its
// owner passes a rule: the service's (platform/service_link.h) in the program, another in tests,
// where everything runs as one user.

#include <memory>
#include <string>

#include "common/outcome.h"
#include "platform/service_link.h"
#include "platform/windows/pipe_owner.h"

namespace corvane::platform::windows {

common::Outcome<std::unique_ptr<ServiceLink>> open_pipe_link(const std::wstring& name,
                                                             const PipeOwnerRule& trusted);

}  // namespace corvane::platform::windows
