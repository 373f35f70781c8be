#pragma once
// Shared bits of the Windows platform tests: a scratch folder, the helper child beside the test
// program, and reading what a child wrote.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace corvane::platform::test {

// A fresh, empty folder under the system's temporary folder; removed by the destructor.
class ScratchDir {
 public:
  explicit ScratchDir(const std::wstring& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// child_helper.exe, built beside the test program.
std::filesystem::path helper_program();

// Starts `program` with CreateProcessW directly (no job, no pipes), `tail` appended to its
// quoted name. Returns the process handle (the caller closes it), or null.
void* start_plain(const std::filesystem::path& program, const std::wstring& tail);

// Runs `program` (`tail` appended to its quoted name) with `input` as its standard input until it
// ends; its standard output. `exit_code`, when given, receives its exit status.
std::string run_with_input(const std::filesystem::path& program, const std::string& input,
                           const std::wstring& tail = L"", unsigned long* exit_code = nullptr);

// Processes of this name whose parent is this test program.
int children_named(const std::wstring& name);

// The stand-in tunnel program (sing-box.exe) of this build.
std::filesystem::path standin_program();

// Sets an environment variable for one test (children started meanwhile inherit it).
class EnvKnob {
 public:
  EnvKnob(const wchar_t* name, const std::wstring& value);
  ~EnvKnob();
  EnvKnob(const EnvKnob&) = delete;
  EnvKnob& operator=(const EnvKnob&) = delete;

 private:
  const wchar_t* name_;
};

// The first top-level window of class `type` owned by process `pid` (other tests may show
// windows of the same class meanwhile), or null.
void* window_of(unsigned long pid, const std::wstring& type);

std::string read_file(const std::filesystem::path& file);

// Polls `done` until it holds or `limit` passes; a child that hangs fails the test instead of
// hanging it.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace corvane::platform::test
