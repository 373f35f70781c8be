#include "test_support.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"

namespace corvane::platform::test {

ScratchDir::ScratchDir(const std::wstring& name)
    : path_(std::filesystem::temp_directory_path() /
            (L"corvane-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name)) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path helper_program() {
  return own_executable().value().parent_path() / L"child_helper.exe";
}

void* start_plain(const std::filesystem::path& program, const std::wstring& tail) {
  std::wstring line = L"\"" + program.native() + L"\" " + tail;
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  PROCESS_INFORMATION started{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &info, &started) == 0) {
    return nullptr;
  }
  CloseHandle(started.hThread);
  return started.hProcess;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::platform::test
