// Child processes: the arguments arrive as given, the child runs in the folder it is given, can
// be polled, ended and reaped, its output never blocks it, and it dies with the program that
// started it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/windows/wide.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// A non-empty spawn error is recorded as a failure, but the possibly null child is still returned,
// so each caller checks it with ASSERT_TRUE before use; the default working folder is the system
// temp folder.
std::unique_ptr<ChildProcess> start(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::filesystem::path& working_dir = std::filesystem::temp_directory_path()) {
  SpawnResult started = spawn_child(program, args, working_dir);
  EXPECT_EQ(started.error, "");
  return std::move(started.child);
}

// Parses the helper's args output, where each argument ends with a NUL, for example "a\0\0b\0"
// gives {"a", "", "b"}; text after the last NUL is dropped.
std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t end; (end = text.find('\0', from)) != std::string::npos; from = end + 1) {
    parts.push_back(text.substr(from, end - from));
  }
  return parts;
}

TEST(SpawnChild, ArgumentsArriveAsGivenEvenFromAFolderWithBlanks) {
  test::ScratchDir scratch(L"args");
  // Folder names with blanks and parentheses make the program path itself need quoting for the
  // child to start at all.
  const auto program_dir = scratch.path() / L"Program Files (x86)" / L"Corvane App";
  std::filesystem::create_directories(program_dir);
  const auto program = program_dir / L"sing-box.exe";
  std::filesystem::copy_file(test::helper_program(), program);
  const auto out = scratch.path() / L"args out.bin";
  // These cover a blank, an embedded quote, a trailing backslash that could swallow a closing
  // quote, an empty argument and Cyrillic that must survive UTF-8 to wide conversion.
  const std::vector<std::string> args{
      "run", "-c", "C:\\Users\\Ann Lee\\Corvane\\cfg.json", "quote\"d", "trail\\", "", "Пётр"};
  // The first two entries select the helper's args mode and its output file; only the arguments
  // after them are compared.
  std::vector<std::string> full{"args", windows::to_utf8(out.native())};
  full.insert(full.end(), args.begin(), args.end());

  auto child = start(program, full);
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::eventually([&] { return child->try_wait().has_value(); }));
  EXPECT_EQ(child->try_wait()->code, 0);
  EXPECT_EQ(split_at_nul(test::read_file(out)), args);
}

// sing-box saves downloads relative to its working folder; ours may be one the user cannot write.
TEST(SpawnChild, RunsInTheGivenFolderNotOurs) {
  test::ScratchDir scratch(L"where");
  const auto folder = scratch.path() / L"Corvane Данные";
  std::filesystem::create_directories(folder);
  // The helper writes to the relative path where.txt, so the file lands in folder only if the
  // child really started there.
  auto child = start(test::helper_program(), {"where", "where.txt"}, folder);
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::eventually([&] { return child->try_wait().has_value(); }));
  EXPECT_EQ(child->try_wait()->code, 0);
  const std::string where = test::read_file(folder / L"where.txt");
  ASSERT_FALSE(where.empty()) << "the relative path did not land in the given folder";
  // equivalent compares the files on disk rather than the strings, so case or path spelling does
  // not matter; it needs both to exist, hence the emptiness check first.
  EXPECT_TRUE(std::filesystem::equivalent(windows::to_wide(where), folder)) << where;
  // If the test's own folder were the same, the check above would prove nothing.
  EXPECT_FALSE(std::filesystem::equivalent(std::filesystem::current_path(), folder));

  // A working folder that does not exist makes the spawn fail with ERROR_DIRECTORY's system text
  // and no child.
  const SpawnResult missing =
      spawn_child(test::helper_program(), {"exit", "0"}, scratch.path() / L"missing");
  EXPECT_EQ(missing.child, nullptr);
  EXPECT_EQ(missing.error, system_error_text(ERROR_DIRECTORY));
}

TEST(SpawnChild, RunsUntilTerminatedThenEndsWithCodeOne) {
  auto child = start(test::helper_program(), {"sleep"});
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  // The sleeping helper never ends by itself; it is ended here with no grace wait and must report
  // exit code 1 as a plain exit, not a signal.
  const ExitStatus ended = child->terminate_and_wait(0ms);
  EXPECT_EQ(ended.code, 1);
  EXPECT_FALSE(ended.signaled);
  EXPECT_EQ(ended.describe(), "exit code 1");
  // The status stays available after the child has been reaped.
  EXPECT_EQ(child->try_wait()->code, 1);
  // The process is really gone, not only forgotten.
  HANDLE gone = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child->pid()));
  // A null handle is taken as the process already being gone; only a handle that does open must
  // already be signalled.
  if (gone != nullptr) {
    EXPECT_EQ(WaitForSingleObject(gone, 0), WAIT_OBJECT_0);
    CloseHandle(gone);
  }
}

TEST(SpawnChild, AChildThatEndedByItselfKeepsItsOwnStatus) {
  auto child = start(test::helper_program(), {"exit", "7"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::eventually([&] { return child->try_wait().has_value(); }));
  EXPECT_EQ(child->try_wait()->code, 7);
  // A child that exited with 7 by itself keeps 7 even when terminate_and_wait is called
  // afterwards, rather than the code 1 a termination gives.
  EXPECT_EQ(child->terminate_and_wait(0ms).code, 7);
}

// The end is heard once, on the child's own watch, without anyone asking try_wait.
TEST(SpawnChild, ItsEndIsHeardOnceWithoutAsking) {
  // Counts calls of the exit callback passed as spawn_child's fourth argument; atomic because the
  // test thread polls it while the callback may run elsewhere.
  std::atomic<int> calls{0};
  SpawnResult started = spawn_child(test::helper_program(), {"exit", "4"},
                                    std::filesystem::temp_directory_path(), [&calls] { ++calls; });
  ASSERT_TRUE(started.child) << started.error;
  ASSERT_TRUE(test::eventually([&] { return calls.load() > 0; }));
  EXPECT_EQ(started.child->try_wait()->code, 4);
  EXPECT_EQ(started.child->terminate_and_wait(0ms).code, 4);
  // Destroying the handle after the end was already heard must not fire the callback a second
  // time.
  started.child.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST(SpawnChild, ATalkativeChildNeverBlocksOnItsOutput) {
  // Far more than any pipe buffer, on both streams.
  auto child = start(test::helper_program(), {"talk", std::to_string(8 * 1024 * 1024)});
  ASSERT_TRUE(child);
  // The wait limit is raised to 60 s to allow for that much output.
  ASSERT_TRUE(test::eventually([&] { return child->try_wait().has_value(); }, 60s))
      << "the child is stuck writing its output";
  EXPECT_EQ(child->try_wait()->code, 0);
}

TEST(SpawnChild, AMissingProgramGivesTheSystemErrorText) {
  test::ScratchDir scratch(L"missing");
  const SpawnResult started =
      spawn_child(scratch.path() / L"sing-box.exe", {"run"}, scratch.path());
  EXPECT_EQ(started.child, nullptr);
  EXPECT_EQ(started.error, system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(SpawnChild, DestroyingTheHandleEndsTheChild) {
  auto child = start(test::helper_program(), {"sleep"});
  ASSERT_TRUE(child);
  // Opened before the reset so the test can still wait on this process once the ChildProcess
  // owning it is destroyed.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child->pid()));
  ASSERT_NE(process, nullptr);
  child.reset();
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  CloseHandle(process);
}

// The parent is started outside any job of ours and then killed the hard way; only the job it
// put its own child in can end that child.
TEST(SpawnChild, TheChildDiesWhenItsParentIsKilled) {
  test::ScratchDir scratch(L"job");
  const auto pid_file = scratch.path() / L"grandchild.pid";
  // The parent is started by hand in parent mode, with its pid file and program path quoted
  // because either may contain blanks.
  HANDLE parent =
      test::start_plain(test::helper_program(), L"parent \"" + pid_file.native() + L"\" \"" +
                                                    test::helper_program().native() + L"\"");
  ASSERT_NE(parent, nullptr);
  // The pid file is written only after parent mode has spawned the grandchild, and holds its pid
  // in decimal.
  ASSERT_TRUE(test::eventually([&] { return !test::read_file(pid_file).empty(); }));
  const auto grandchild_pid = static_cast<DWORD>(std::stoul(test::read_file(pid_file)));
  HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild_pid);
  ASSERT_NE(grandchild, nullptr);
  // The grandchild must still be running before the kill, so its later end can only come from the
  // parent's death.
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The parent is waited on until fully gone before the grandchild is checked.
  TerminateProcess(parent, 9);
  WaitForSingleObject(parent, INFINITE);
  CloseHandle(parent);
  EXPECT_EQ(WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0)
      << "the child outlived the program that started it";
  TerminateProcess(grandchild, 0);  // never leave it behind, whatever the outcome
  CloseHandle(grandchild);
}

}  // namespace
}  // namespace corvane::platform
