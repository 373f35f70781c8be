#include "platform/windows/command_line.h"

#include "platform/windows/wide.h"

namespace corvane::platform::windows {

std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one is doubled, and the quote
    // itself is escaped with one more.
    const size_t copies = c == L'"' ? backslashes * 2 + 1 : backslashes;
    out.append(copies, L'\\');
    out.push_back(c);
    backslashes = 0;
  }
  // Backslashes before the closing quote would escape it, so they are doubled too.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring build_command_line(const std::filesystem::path& program,
                                const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    line += quote_argument(to_wide(arg));
  }
  return line;
}

}  // namespace corvane::platform::windows
