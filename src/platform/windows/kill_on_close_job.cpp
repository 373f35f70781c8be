#include "platform/windows/kill_on_close_job.h"

#include "platform/errors.h"

namespace corvane::platform::windows {

JobResult create_kill_on_close_job() {
  JobResult result;
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    result.error = system_error_text(static_cast<int>(GetLastError()));
    return result;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof(limits)) == 0) {
    result.error = system_error_text(static_cast<int>(GetLastError()));
    return result;
  }
  result.job = std::move(job);
  return result;
}

}  // namespace corvane::platform::windows
