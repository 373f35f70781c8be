// The store's file helpers on Windows: whole reads, atomic replacement, moving a bad file aside.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/errors.h"
#include "platform/files.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

// read_whole_file must tell a missing file (missing set, no bytes, empty error) apart from a
// present one, and must return a present file's bytes exactly.
TEST(WindowsFiles, ReadTellsMissingFromPresent) {
  test::ScratchDir scratch(L"read");
  const FileRead missing = read_whole_file(scratch.path() / L"store.json");
  EXPECT_TRUE(missing.missing);
  EXPECT_FALSE(missing.bytes.has_value());
  EXPECT_EQ(missing.error, "");
  // The content holds a NUL and a CR LF pair, so a text-mode read or a C-string copy would change
  // or cut it. The explicit length 5 keeps the NUL in the std::string.
  std::ofstream(scratch.path() / L"store.json", std::ios::binary) << std::string("a\0\r\nb", 5);
  EXPECT_EQ(read_whole_file(scratch.path() / L"store.json").bytes, std::string("a\0\r\nb", 5));
}

TEST(WindowsFiles, ReplaceSwapsTheWholeFileAndLeavesNoTemporary) {
  test::ScratchDir scratch(L"replace");
  const auto file = scratch.path() / L"store.json";
  ASSERT_EQ(replace_file_atomically(file, "{\"first\":\"a much longer text\"}"), "");
  std::string seen_before_rename;
  // The callback runs just before the rename, so it sees what a reader would see halfway through a
  // replacement.
  ASSERT_EQ(
      replace_file_atomically(file, "{}", [&] { seen_before_rename = test::read_file(file); }), "");
  // Until the rename the old content stands whole.
  EXPECT_EQ(seen_before_rename, "{\"first\":\"a much longer text\"}");
  EXPECT_EQ(test::read_file(file), "{}");
  // Exactly one entry left in the folder means the temporary that held the new content is gone
  // after the rename.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WindowsFiles, ReplaceInAMissingFolderGivesTheSystemText) {
  test::ScratchDir scratch(L"replace-missing");
  EXPECT_EQ(replace_file_atomically(scratch.path() / L"no" / L"store.json", "{}"),
            system_error_text(ERROR_PATH_NOT_FOUND));
}

// Each move takes the next numbered suffix not yet in use. Once the file itself is gone,
// move_aside gives nullopt.
TEST(WindowsFiles, MoveAsideFindsAnUnusedName) {
  test::ScratchDir scratch(L"aside");
  const auto file = scratch.path() / L"store.json";
  std::ofstream(file) << "bad 1";
  const auto first = move_aside(file);
  std::ofstream(file) << "bad 2";
  const auto second = move_aside(file);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), L"store.json.corrupt-1");
  EXPECT_EQ(second->filename(), L"store.json.corrupt-2");
  EXPECT_EQ(test::read_file(*second), "bad 2");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(move_aside(file), std::nullopt);
}

}  // namespace
}  // namespace corvane::platform
