// System error texts: the system's own message with its trailing line break removed, then the
// numeric code, so a user can look the failure up.
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/windows/wide.h"

namespace corvane::platform {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "Unknown error" : windows::to_utf8(text);
}

}  // namespace

std::string system_error_text(int code) {
  return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace corvane::platform
