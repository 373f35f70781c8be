// Short-lived programs on Windows: CreateProcessW with standard output on a pipe (and only that
// handle inherited), read while it runs, TerminateProcess at the deadline.
#include "platform/program_output.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/windows/command_line.h"
#include "platform/windows/handle.h"

namespace corvane::platform {
namespace {

using windows::Handle;
using Clock = std::chrono::steady_clock;

std::string last_error_text() {
  return system_error_text(static_cast<int>(GetLastError()));
}

// Moves what the pipe holds now into `output`, up to the limit. False once the pipe is broken.
bool drain(HANDLE pipe, std::size_t limit, std::string& output) {
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0) {
      return false;
    }
    if (available == 0) {
      return true;
    }
    DWORD n = 0;
    if (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) == 0 || n == 0) {
      return false;
    }
    output.append(buffer, std::min<std::size_t>(n, limit - output.size()));
    if (output.size() >= limit) {
      return true;
    }
  }
}

}  // namespace

ProgramOutput run_for_output(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout, std::size_t limit,
                             ErrorStream errors) {
  ProgramOutput result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (CreatePipe(&read_raw, &write_raw, &inheritable, 0) == 0) {
    result.error = last_error_text();
    return result;
  }
  Handle read_end(read_raw);
  Handle write_end(write_raw);
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

  // Only the pipe's write end is inherited, whatever else is inheritable at this moment.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  HANDLE inherited = write_end.get();
  if (InitializeProcThreadAttributeList(list, 1, 0, &size) == 0 ||
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                sizeof inherited, nullptr, nullptr) == 0) {
    result.error = last_error_text();
    return result;
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdOutput = write_end.get();
  // Without a handle of its own the child's standard error goes nowhere.
  info.StartupInfo.hStdError = errors == ErrorStream::Kept ? write_end.get() : nullptr;
  info.lpAttributeList = list;
  std::wstring line = windows::build_command_line(program, args);
  PROCESS_INFORMATION created{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                      nullptr, &info.StartupInfo, &created);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  write_end.reset();
  if (started == 0) {
    result.error = system_error_text(static_cast<int>(start_error));
    return result;
  }
  Handle process(created.hProcess);
  Handle thread(created.hThread);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    drain(read_end.get(), limit, result.output);
    if (WaitForSingleObject(process.get(), 10) != WAIT_TIMEOUT) {
      drain(read_end.get(), limit, result.output);  // what it wrote just before it ended
      DWORD code = 0;
      if (GetExitCodeProcess(process.get(), &code) != 0) result.exit_code = static_cast<int>(code);
      break;
    }
    if (Clock::now() >= deadline) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      result.timed_out = true;
      break;
    }
  }
  return result;
}

}  // namespace corvane::platform
