#include "platform/paths.h"
#include "platform/errors.h"
#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whoever may write in the folder could put a link where the file or its temporary goes; the
// link must never lead our write to the file it names.
TEST(PrivateFiles, APlantedLinkIsNeverFollowed) {
  TempDir dir;
  const auto folder = dir.path() / "Corvane";
  create_private_dir(folder);
  const auto victim = dir.path() / "victim";
  for (const char* planted : {"doc.json.tmp", "doc.json"}) {
    std::ofstream(victim) << "precious";
    ::chmod(victim.c_str(), 0644);
    std::filesystem::remove(folder / "doc.json");
    std::filesystem::create_symlink(victim, folder / planted);
    EXPECT_EQ(write_private_file(folder / "doc.json", "{\"secret\":1}"), "") << planted;
    EXPECT_EQ(text_of(victim), "precious") << planted;
    EXPECT_EQ(mode_of(victim), 0644u) << planted;
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "doc.json")) << planted;
    EXPECT_EQ(text_of(folder / "doc.json"), "{\"secret\":1}") << planted;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "doc.json.tmp")))
        << planted;
  }
}

TEST(PrivateFiles, AFolderOthersMayWriteInIsRefusedByName) {
  TempDir dir;
  const auto folder = dir.path() / "Corvane";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(write_private_file(folder / "doc.json", "{}"),
            "folder " + folder.string() + " may be written by other users");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(PrivateFiles, AFolderAnotherUserOwnsIsRefusedByName) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a folder to another user";
  }
  TempDir dir;
  const auto folder = dir.path() / "Corvane";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  create_private_dir(folder);
  EXPECT_EQ(write_private_file(folder / "doc.json", "{}"),
            "folder " + folder.string() +
                " belongs to another user (uid 65534), not to the "
                "current user");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A full disk (here: a file size limit) fails the write; the old content stays and no
// temporary is left behind.
TEST(PrivateFiles, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const auto file = dir.path() / "doc.json";
  ASSERT_EQ(write_private_file(file, "old"), "");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error = write_private_file(file, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(error, system_error_text(EFBIG));
  EXPECT_EQ(text_of(file), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "doc.json.tmp"));
}

}  // namespace
}  // namespace corvane::platform
