#include "platform/paths.h"
#include "platform/errors.h"
#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.h"

namespace corvane::platform {
namespace {

using corvane::testing::EnvKnob;
using corvane::testing::TempDir;

TEST(Paths, DataFolderFollowsXdgThenHome) {
  {
    EnvKnob xdg("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(roaming_data_dir(), std::filesystem::path("/srv/cfg"));
  }
  EnvKnob home("HOME", "/home/someone");
  for (const char* ignored : {"", "relative/cfg"}) {
    EnvKnob xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(roaming_data_dir(), std::filesystem::path("/home/someone/.config")) << ignored;
  }
}

TEST(Paths, TunnelProgramCandidatesInSearchOrder) {
  EXPECT_EQ(
      tunnel_program_candidates("/home/u/app"),
      (std::vector<std::filesystem::path>{"/home/u/app/sing-box", "/home/u/app/resources/sing-box",
                                          "/usr/lib/corvane/sing-box", "/opt/corvane/sing-box"}));
}

TEST(Paths, OwnExecutableIsThisTestProgram) {
  const auto exe = own_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
}

TEST(Paths, SystemErrorTexts) {
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}

TEST(PrivateFiles, FolderAndFileAreForTheUserOnly) {
  TempDir dir;
  const auto folder = dir.path() / "a" / "Corvane";
  create_private_dir(folder);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto file = folder / "doc.json";
  std::ofstream(file) << "a much longer earlier content";
  std::filesystem::permissions(file, std::filesystem::perms::all);
  EXPECT_EQ(write_private_file(file, "{}"), "");
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 2);
  EXPECT_EQ(write_private_file(dir.path() / "missing" / "doc.json", "{}"),
            "No such file or directory (os error 2)");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PrivateFiles, AnExistingFolderOfOursIsNarrowedButNotWhatItHolds) {
  TempDir dir;
  const auto folder = dir.path() / "Corvane";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder / "inner");
  std::ofstream(folder / "store.json") << "{}";
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "inner").c_str(), 0755);
  ::chmod((folder / "store.json").c_str(), 0644);

  create_private_dir(folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "inner"), 0755u);
  EXPECT_EQ(mode_of(folder / "store.json"), 0644u);
  EXPECT_EQ(mode_of(dir.path()), 0700u);  // mkdtemp's own mode: the parent is left as it was
}

TEST(PrivateFiles, AFolderSomeoneElseOwnsKeepsItsMode) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a folder to another user";
  }
  TempDir dir;
  const auto folder = dir.path() / "Corvane";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  create_private_dir(folder);
  EXPECT_EQ(mode_of(folder), 0755u);
}

}  // namespace
}  // namespace corvane::platform
