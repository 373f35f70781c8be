// The quoted command line must split back, by the system's own rules, into exactly the
// arguments we meant.
#include <windows.h>
// after windows.h, which defines its types
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace corvane::platform::windows {
namespace {

// Runs the line through CommandLineToArgvW, the system's own parser, copies the parts into owned
// strings and releases the array with LocalFree, as that function requires.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(parts, parts + count);
  LocalFree(parts);
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class CommandLineRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(CommandLineRoundTrip, SplitsBackIntoTheSameArguments) {
  const std::filesystem::path program = L"C:\\Program Files\\Corvane\\sing-box.exe";
  const std::wstring line = build_command_line(program, GetParam().args);
  const std::vector<std::wstring> parts = split(line);
  // One part for the program plus one per argument; an argument that was merged or split shows up
  // here as a wrong count.
  ASSERT_EQ(parts.size(), GetParam().args.size() + 1) << to_utf8(line);
  // The program path has blanks, so it must have been quoted to come back whole as the first part.
  EXPECT_EQ(parts[0], program.native());
  for (size_t i = 0; i < GetParam().args.size(); ++i) {
    // Compared in UTF-8 so the Cyrillic and Japanese cases also check the wide conversion.
    EXPECT_EQ(to_utf8(parts[i + 1]), GetParam().args[i])
        << "argument " << i << " of " << to_utf8(line);
  }
}

// The last argument names each instance after its case, so every case name must be a valid test
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineRoundTrip,
    testing::Values(
        Case{"plain",
             {"run", "-c", "C:\\Users\\ann\\AppData\\Roaming\\Corvane\\sing-box-config.json"}},
        Case{"blanks", {"run", "-c", "C:\\Users\\Ann Lee\\AppData\\Roaming\\Corvane\\cfg.json"}},
        Case{"quotes", {"say \"hi\"", "\"", "a\"b"}},
        Case{"trailing_backslash", {"C:\\dir with blank\\", "C:\\dir\\"}},
        Case{"backslashes_before_quote", {"a\\\"b", "a\\\\\"b", "\\\\\\"}},
        Case{"empty_and_whitespace", {"", " ", "\t", "a\tb", "new\nline"}},
        Case{"unicode", {"C:\\Users\\Пётр Ш\\конфиг.json", "日本 語"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Arguments without blanks or quotes, backslashes included, pass through unchanged, while an empty
// argument becomes two quotes so it still counts as one argument.
TEST(QuoteArgument, LeavesArgumentsThatNeedNoQuotesAlone) {
  EXPECT_EQ(quote_argument(L"run"), L"run");
  EXPECT_EQ(quote_argument(L"C:\\a\\b.json"), L"C:\\a\\b.json");
  EXPECT_EQ(quote_argument(L""), L"\"\"");
}

}  // namespace
}  // namespace corvane::platform::windows
