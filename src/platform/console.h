#pragma once
// The program's own command line, and the few lines it has for whoever started it.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The arguments after the program's name, in UTF-8 (Windows reads the wide command line;
// `argv` there is in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// A line on standard output (Windows: the output it was given, else its parent's console).
void print_line(std::string_view text);

// Why the program cannot go on: standard error on Linux, a message box on Windows.
void show_error(std::string_view text);

// Worth knowing but not fatal: standard error on Linux; a windowed program on Windows has
// nowhere to show it.
void show_notice(std::string_view text);

}  // namespace corvane::platform
