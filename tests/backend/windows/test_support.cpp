/*
 * Helpers for the Windows platform tests that start child processes and inspect them: a
 * per-process scratch folder, starting a program bare or with files as its standard streams,
 * counting this process's children by executable name, finding a window by owner and class, scoped
 * environment variables, and polling with a deadline. run_with_input combines several of them. It
 * writes the input into a ScratchDir and gives the child inheritable file handles. It then waits
 * for the child to end and reads the output file back with read_file before the scratch folder's
 * destructor runs.
 */
#include "test_support.h"

#include <windows.h>
// after windows.h, which defines its types
#include <tlhelp32.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"

namespace corvane::platform::test {

// The process id keeps parallel test processes apart, and `name` separates folders within one
// process: pid 4120 with "run-child_helper" gives corvane-test-4120-run-child_helper.
ScratchDir::ScratchDir(const std::wstring& name)
    : path_(std::filesystem::temp_directory_path() /
            (L"corvane-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name)) {
  // Clearing first means a folder left by an earlier run with a reused pid starts empty. These are
  // the throwing overloads, so a failure escapes the constructor.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // The non-throwing overload keeps a failed removal, such as a file still held open, from
  // throwing out of a destructor; the folder is then left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path helper_program() {
  return own_executable().value().parent_path() / L"child_helper.exe";
}

void* start_plain(const std::filesystem::path& program, const std::wstring& tail) {
  // Quoting the program keeps a path with spaces as one argument; a space is appended even when
  // `tail` is empty.
  std::wstring line = L"\"" + program.native() + L"\" " + tail;
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command-line buffer, hence the mutable data(); FALSE means
  // the child inherits no handles.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &info, &started) == 0) {
    return nullptr;
  }
  // Only the process handle is returned; closing the thread handle does not affect the child.
  CloseHandle(started.hThread);
  return started.hProcess;
}

std::string run_with_input(const std::filesystem::path& program, const std::string& input,
                           const std::wstring& tail, unsigned long* exit_code) {
  ScratchDir scratch(L"run-" + program.stem().native());
  const auto in_path = scratch.path() / L"in.txt";
  const auto out_path = scratch.path() / L"out.txt";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before CreateFileW opens it.
  std::ofstream(in_path, std::ios::binary) << input;
  // Inheritable handles are what let STARTF_USESTDHANDLES hand them to the child.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE in = CreateFileW(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                          0, nullptr);
  HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = in;
  info.hStdOutput = out;
  // Standard error shares the output file, so the returned text holds both streams.
  info.hStdError = out;
  std::wstring line = L"\"" + program.native() + L"\"" + (tail.empty() ? L"" : L" " + tail);
  PROCESS_INFORMATION started{};
  // If the child cannot start, nothing is waited for, `exit_code` is left untouched and the empty
  // output file yields "".
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &info, &started) != 0) {
    // Reading only after the child has ended means all its writes are in the file.
    WaitForSingleObject(started.hProcess, INFINITE);
    if (exit_code != nullptr) {
      DWORD code = 0;
      GetExitCodeProcess(started.hProcess, &code);
      *exit_code = code;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  return read_file(out_path);
}

// Returns -1 when the snapshot fails, so a caller can tell failure from zero children.
int children_named(const std::wstring& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more != 0;
       more = Process32NextW(snapshot, &entry)) {
    // The name comparison ignores case: "CHILD_HELPER.EXE" matches "child_helper.exe".
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        _wcsicmp(entry.szExeFile, name.c_str()) == 0) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

std::filesystem::path standin_program() {
  // lexically_normal folds ".." steps without touching the disk: "a/b/../c" becomes "a/c".
  return (own_executable().value().parent_path() / CORVANE_STANDIN_FROM_TESTS).lexically_normal();
}

// Only the pointer is kept, so the caller's string must outlive the knob.
EnvKnob::EnvKnob(const wchar_t* name, const std::wstring& value) : name_(name) {
  SetEnvironmentVariableW(name, value.c_str());
}

EnvKnob::~EnvKnob() {
  // A null value deletes the variable; any value it had before the knob is not restored.
  SetEnvironmentVariableW(name_, nullptr);
}

void* window_of(unsigned long pid, const std::wstring& type) {
  struct Search {
    DWORD pid;
    const std::wstring& type;
    HWND found;
  } search{pid, type, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        // Longer class names are truncated to 63 characters and then never equal `type`.
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        // TRUE continues the enumeration; FALSE stops it at the first match.
        if (owner != search->pid || search->type != name) return TRUE;
        search->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string read_file(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `done` is checked before the deadline, so it gets one last call after the limit passes; polling
// every 20 ms with the 30 s default makes about 1500 calls.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::platform::test
