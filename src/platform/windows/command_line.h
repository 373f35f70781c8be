#pragma once
// Windows hands a child one command-line string, which the child's C runtime splits again
// (the rules of CommandLineToArgvW). Quoting must undo exactly that split, or a path with a
// blank or a quote reaches the child as a different argument list.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::platform::windows {

// One argument after the program name, quoted only where the split would change it.
std::wstring quote_argument(const std::wstring& arg);

// The program name (always quoted; it is split by simpler rules and cannot hold a quote)
// followed by the quoted arguments, separated by single blanks.
std::wstring build_command_line(const std::filesystem::path& program,
                                const std::vector<std::string>& args);

}  // namespace corvane::platform::windows
