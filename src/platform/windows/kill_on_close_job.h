#pragma once
// A Job object that ends every process in it once its last handle is closed. Only we hold that
// handle, so when Corvane ends for any reason (quit, crash, killed) the system closes it and the
// child goes too: no tunnel program outlives the program that started it.

#include <string>

#include "platform/windows/handle.h"

namespace corvane::platform::windows {

struct JobResult {
  Handle job;         // set on success
  std::string error;  // system_error_text of the failure otherwise
};

JobResult create_kill_on_close_job();

}  // namespace corvane::platform::windows
