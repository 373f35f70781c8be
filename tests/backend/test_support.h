#pragma once
// Shared test helpers: a private temporary folder, the stand-in tunnel program, the children of
// this process, and environment knobs that are undone after each test. The same on Linux and
// Windows, so a suite written against them runs on both.

#ifdef _WIN32
#include <windows.h>
// after windows.h, which defines its types
#include <tlhelp32.h>

#include <atomic>
#else
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/paths.h"
#endif

namespace corvane::testing {

// The stand-in tunnel program of this build, named once by the build (CORVANE_STANDIN_PATH). A
// Windows build names it from the test program's own folder, so the path holds wherever Wine
// maps the build.
#ifdef CORVANE_STANDIN_PATH
inline std::filesystem::path standin_path() {
  const std::filesystem::path named = CORVANE_STANDIN_PATH;
#ifdef _WIN32
  if (named.is_relative()) {
    return (platform::own_executable().value().parent_path() / named).lexically_normal();
  }
#endif
  return named;
}
#endif

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    static std::atomic<int> made{0};
    path_ =
        std::filesystem::temp_directory_path() /
        ("corvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one test; children started meanwhile inherit it.
class EnvKnob {
 public:
#ifdef _WIN32
  // The process environment block, which children inherit (the C library's copy is not used).
  EnvKnob(const char* name, const std::string& value) : name_(name) {
    ::SetEnvironmentVariableA(name, value.c_str());
  }
  ~EnvKnob() {
    ::SetEnvironmentVariableA(name_, nullptr);
  }
#else
  EnvKnob(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvKnob() {
    ::unsetenv(name_);
  }
#endif
  EnvKnob(const EnvKnob&) = delete;
  EnvKnob& operator=(const EnvKnob&) = delete;

 private:
  const char* name_;
};

#ifdef _WIN32
// Running child processes of this one. Wine may still list a child that has ended while a
// handle to it is open, so each is asked whether it still runs.
inline bool still_running(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

inline std::vector<int> live_children() {
  std::vector<int> pids;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more != 0;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId() &&
        still_running(entry.th32ProcessID)) {
      pids.push_back(static_cast<int>(entry.th32ProcessID));
    }
  }
  ::CloseHandle(snapshot);
  return pids;
}
#else
// "R", "S", "Z", ... for a process, or "" when it no longer exists.
inline std::string process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  const auto close = line.rfind(')');
  return close == std::string::npos ? "" : line.substr(close + 2, 1);
}

inline int parent_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Live (not zombie) child processes of `parent`.
inline std::vector<int> live_children(int parent = ::getpid()) {
  std::vector<int> pids;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid > 0 && parent_of(pid) == parent && process_state(pid) != "Z" &&
          !process_state(pid).empty()) {
        pids.push_back(pid);
      }
    }
    ::closedir(proc);
  }
  return pids;
}
#endif

// Polls `done` for up to `limit`; true as soon as it holds.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace corvane::testing
