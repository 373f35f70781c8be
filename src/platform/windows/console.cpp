#include "platform/console.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace corvane::platform {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> result;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return result;
  for (int i = 1; i < count; ++i) result.push_back(windows::to_utf8(words[i]));
  LocalFree(words);
  return result;
}

// A windowed program has no console of its own: the text goes to the output it was given
// (a pipe or file), else to the console of the one that started it.
void print_line(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = GetStdHandle(STD_OUTPUT_HANDLE);
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string line = std::string(text) + "\r\n";
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void show_error(std::string_view text) {
  MessageBoxW(nullptr, windows::to_wide(text).c_str(), L"Corvane", MB_ICONERROR);
}

void show_notice(std::string_view) {}

}  // namespace corvane::platform
