#include "platform/paths.h"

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

}  // namespace
}  // namespace corvane::platform
