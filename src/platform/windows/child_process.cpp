// Child processes on Windows: CreateProcessW with a quoted command line, a Job object that
// kills the child with us, one drained pipe for its output, a wait on the process handle to hear
// its end, TerminateProcess to end it.
#include "platform/child_process.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/windows/command_line.h"
#include "platform/windows/handle.h"
#include "platform/windows/kill_on_close_job.h"
#include "platform/windows/output_drain.h"

namespace corvane::platform {

std::string ExitStatus::describe() const {
  return "exit code " + std::to_string(code);
}

namespace {

using windows::Handle;

std::string last_error_text() {
  return system_error_text(static_cast<int>(GetLastError()));
}

// The status of an ended process; a failing query counts as ended with code -1.
ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (GetExitCodeProcess(process, &code) == 0) return ExitStatus{-1, false};
  return ExitStatus{static_cast<int>(code), false};
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(Handle process, DWORD pid, Handle job, Handle output, std::function<void()> on_end,
               OutputSink on_output)
      : process_(std::move(process)),
        pid_(pid),
        job_(std::move(job)),
        drain_(std::move(output), std::move(on_output)) {
    // The process handle is signalled once the child has ended; waiting on it reaps nothing.
    if (on_end) {
      end_watch_ = std::thread([process = process_.get(), on_end = std::move(on_end)] {
        if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0) on_end();
      });
    }
  }
  ~WindowsChild() override {
    if (!ended_) terminate_and_wait(std::chrono::milliseconds(0));
  }

  std::optional<ExitStatus> try_wait() override {
    if (ended_) return ended_;
    const DWORD state = WaitForSingleObject(process_.get(), 0);
    if (state == WAIT_TIMEOUT) return std::nullopt;
    if (state == WAIT_OBJECT_0) return exit_status_of(process_.get());
    return ExitStatus{-1, false};
  }

  // Windows offers no gentle request that a console-less child could heed, so `grace` is not
  // used: the child is ended at once with exit code 1.
  ExitStatus terminate_and_wait(std::chrono::milliseconds /*grace*/) override {
    if (ended_) return *ended_;
    TerminateProcess(process_.get(), 1);  // fails harmlessly when the child has already ended
    WaitForSingleObject(process_.get(), INFINITE);
    ended_ = exit_status_of(process_.get());
    if (end_watch_.joinable()) end_watch_.join();
    // Closing the job ends anything the child left behind still holding the output pipe, so
    // the drain reaches its end.
    job_.reset();
    drain_.join();
    return *ended_;
  }

  int pid() const override { return static_cast<int>(pid_); }

 private:
  Handle process_;
  DWORD pid_;
  Handle job_;
  windows::OutputDrain drain_;
  std::optional<ExitStatus> ended_;
  std::thread end_watch_;
};

// An inheritable copy of our standard input for the child, or none when we have none (a
// windowed program usually has none).
Handle inheritable_stdin() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, input, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0) {
    return Handle();
  }
  return Handle(copy);
}

// Limits what the child inherits to exactly these handles, so a child started at the same
// time on another thread never holds our pipe open.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) return;
    initialised_ = true;
    ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (initialised_) DeleteProcThreadAttributeList(get());
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
  bool ok_ = false;
};

struct Started {
  Handle process;
  Handle thread;
  DWORD pid = 0;
  std::string error;
};

// Created suspended, so it runs no code before it is in the job. No console window: starting
// a tunnel must not flash one in front of the user.
Started create_suspended(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& working_dir, HANDLE input, HANDLE output) {
  Started started;
  std::vector<HANDLE> inherited{output};
  if (input != nullptr) inherited.push_back(input);
  InheritList inherit(inherited);
  if (!inherit.ok()) {
    started.error = last_error_text();
    return started;
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = input;
  info.StartupInfo.hStdOutput = output;
  info.StartupInfo.hStdError = output;
  info.lpAttributeList = inherit.get();
  std::wstring line = windows::build_command_line(program, args);
  PROCESS_INFORMATION created{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  // The program is named outright, so no search path can put another program in its place.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     working_dir.c_str(), &info.StartupInfo, &created) == 0) {
    started.error = last_error_text();
    return started;
  }
  started.process.reset(created.hProcess);
  started.thread.reset(created.hThread);
  started.pid = created.dwProcessId;
  return started;
}

}  // namespace

SpawnResult spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& working_dir, std::function<void()> on_end,
                        OutputSink on_output) {
  SpawnResult result;
  windows::JobResult job = windows::create_kill_on_close_job();
  if (!job.job) return SpawnResult{nullptr, job.error};
  windows::OutputPipe pipe = windows::create_output_pipe();
  if (!pipe.read) return SpawnResult{nullptr, pipe.error};
  Handle input = inheritable_stdin();
  Started started = create_suspended(program, args, working_dir, input.get(), pipe.write.get());
  if (!started.process) return SpawnResult{nullptr, started.error};
  // A child that cannot be tied to our lifetime is not let run at all.
  if (AssignProcessToJobObject(job.job.get(), started.process.get()) == 0) {
    result.error = last_error_text();
    TerminateProcess(started.process.get(), 1);
    WaitForSingleObject(started.process.get(), INFINITE);
    return result;
  }
  ResumeThread(started.thread.get());
  // Our copy of the write end must go, or the drain would never see the pipe's end.
  pipe.write.reset();
  result.child =
      std::make_unique<WindowsChild>(std::move(started.process), started.pid, std::move(job.job),
                                     std::move(pipe.read), std::move(on_end), std::move(on_output));
  return result;
}

}  // namespace corvane::platform
