// The current user's Run key: Explorer starts each value's command line at logon.
#include <windows.h>

#include <string>

#include "platform/autostart.h"
#include "platform/errors.h"

namespace corvane::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Corvane";

std::string remove_entry() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return system_error_text(static_cast<int>(status));
  status = RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return system_error_text(static_cast<int>(status));
}

}  // namespace

std::string set_launch_on_startup(bool enabled, const std::filesystem::path& program) {
  if (!enabled) return remove_entry();
  // Quoted, so a path with spaces (Program Files) is one program name.
  const std::wstring command = L"\"" + program.native() + L"\" --hidden";
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return system_error_text(static_cast<int>(status));
  const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key, kValueName, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(command.c_str()), bytes);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::string() : system_error_text(static_cast<int>(status));
}

}  // namespace corvane::platform
