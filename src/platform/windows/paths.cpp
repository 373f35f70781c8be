// The program's own location, the tunnel program's candidates and how paths are shown.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/paths.h"
#include "platform/windows/own_executable.h"
#include "platform/windows/wide.h"

namespace corvane::platform {

namespace windows {

std::optional<std::filesystem::path> own_executable_path(DWORD first_size) {
  // The path may be longer than MAX_PATH; a full buffer means it was cut, so grow and ask again
  // up to the longest path the system allows.
  constexpr DWORD kLongestPath = 32768;
  for (DWORD size = std::max<DWORD>(first_size, 1); size < kLongestPath * 2; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::nullopt;
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
  }
  return std::nullopt;
}

}  // namespace windows

std::optional<std::filesystem::path> own_executable() {
  return windows::own_executable_path(MAX_PATH);
}

std::vector<std::filesystem::path> tunnel_program_candidates(
    const std::filesystem::path& program_dir) {
  return {
      program_dir / L"sing-box.exe",
      program_dir / L"resources" / L"sing-box.exe",
      std::filesystem::path(L"C:\\Program Files\\Corvane\\sing-box.exe"),
  };
}

std::string display_path(const std::filesystem::path& path) {
  std::filesystem::path shown = path;
  shown.make_preferred();
  return windows::to_utf8(shown.native());
}

}  // namespace corvane::platform
