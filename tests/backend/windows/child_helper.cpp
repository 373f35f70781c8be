// A small child for the process tests. Modes:
//   args FILE ARG...        writes each ARG as the C runtime split it (UTF-8, each ended by NUL)
//   exit N                  exits at once with status N
//   where FILE              writes its working folder (UTF-8) to FILE, a path taken relative
//                           to that folder
//   sleep                   runs until it is ended
//   talk BYTES              writes BYTES to standard output and to standard error, then exits 0
//   parent PIDFILE PROGRAM  starts PROGRAM ("sleep" mode of itself) through spawn_child, writes
//                           the grandchild's pid to PIDFILE, then runs until it is ended
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/windows/wide.h"

namespace {

using corvane::platform::windows::to_utf8;

void write_file(const std::wstring& file, const std::string& text) {
  std::ofstream out(std::filesystem::path(file), std::ios::binary);
  out << text;
}

int args_mode(int argc, wchar_t** argv) {
  std::string text;
  for (int i = 3; i < argc; ++i) text += to_utf8(argv[i]) + '\0';
  write_file(argv[2], text);
  return 0;
}

int talk_mode(const wchar_t* bytes) {
  const std::string block(64 * 1024, 'x');
  for (long left = std::wcstol(bytes, nullptr, 10); left > 0;
       left -= static_cast<long>(block.size())) {
    fwrite(block.data(), 1, block.size(), stdout);
    fwrite(block.data(), 1, block.size(), stderr);
  }
  return 0;
}

int parent_mode(const wchar_t* pid_file, const wchar_t* program) {
  auto started = corvane::platform::spawn_child(std::filesystem::path(program), {"sleep"},
                                                std::filesystem::current_path());
  if (!started.child) return 3;
  write_file(pid_file, std::to_string(started.child->pid()));
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args" && argc > 2) return args_mode(argc, argv);
  if (mode == L"exit" && argc > 2) return std::wcstol(argv[2], nullptr, 10);
  if (mode == L"where" && argc > 2) {
    write_file(argv[2], to_utf8(std::filesystem::current_path().native()));
    return 0;
  }
  if (mode == L"talk" && argc > 2) return talk_mode(argv[2]);
  if (mode == L"parent" && argc > 3) return parent_mode(argv[2], argv[3]);
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}
