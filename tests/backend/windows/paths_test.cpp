// Where things live on Windows: the roaming known folder, our own path, the tunnel program's
// candidates and how a path is shown.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/windows/known_folder.h"
#include "platform/windows/own_executable.h"
#include "platform/windows/wide.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

std::wstring environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length);
  return value;
}

TEST(RoamingDataDir, IsTheUsersRoamingAppDataFolder) {
  const auto folder = roaming_data_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute());
  // The system publishes the same folder as %APPDATA%.
  EXPECT_EQ(folder->native(), environment(L"APPDATA"));
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(RoamingDataDir, AnUnknownFolderGivesNothingSoTheCallerFallsBack) {
  constexpr GUID kNoSuchFolder = {0x0badf00d, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_FALSE(windows::known_folder(kNoSuchFolder).has_value());
}

TEST(OwnExecutable, IsThisTestProgram) {
  const auto self = own_executable();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
  EXPECT_EQ(self->filename(), L"corvane_windows_platform_tests.exe");
}

TEST(OwnExecutable, GrowsItsBufferUntilTheWholePathFits) {
  const auto whole = own_executable();
  ASSERT_TRUE(whole.has_value());
  // Buffers far shorter than the path, and one exactly as long (which cannot hold the ending
  // zero and comes back cut).
  for (const DWORD first : {DWORD{1}, DWORD{7}, static_cast<DWORD>(whole->native().size())}) {
    EXPECT_EQ(windows::own_executable_path(first), whole) << "first buffer " << first;
  }
}

TEST(TunnelProgramCandidates, BesideTheProgramThenResourcesThenProgramFiles) {
  const std::filesystem::path dir = L"D:\\Apps\\Corvane";
  std::vector<std::string> shown;
  for (const auto& candidate : tunnel_program_candidates(dir))
    shown.push_back(display_path(candidate));
  EXPECT_EQ(shown, (std::vector<std::string>{"D:\\Apps\\Corvane\\sing-box.exe",
                                             "D:\\Apps\\Corvane\\resources\\sing-box.exe",
                                             "C:\\Program Files\\Corvane\\sing-box.exe"}));
}

TEST(DisplayPath, UsesBackslashesAndUtf8) {
  EXPECT_EQ(display_path(L"C:/Program Files/Corvane/sing-box.exe"),
            "C:\\Program Files\\Corvane\\sing-box.exe");
  EXPECT_EQ(display_path(std::filesystem::path(L"C:\\Users\\Пётр") / L"sing-box.exe"),
            "C:\\Users\\Пётр\\sing-box.exe");
  EXPECT_EQ(display_path(L"Corvane/sing-box-config.json"), "Corvane\\sing-box-config.json");
}

TEST(PrivateFiles, CreateFoldersAndReplaceTheWholeContent) {
  test::ScratchDir scratch(L"files");
  const auto dir = scratch.path() / L"a" / L"b" / L"Corvane";
  create_private_dir(dir);
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  create_private_dir(dir);  // an existing folder is fine
  const auto file = dir / L"sing-box-config.json";
  EXPECT_EQ(write_private_file(file, "a much longer first document\n"), "");
  EXPECT_EQ(write_private_file(file, "{}"), "");
  EXPECT_EQ(test::read_file(file), "{}");
}

}  // namespace
}  // namespace corvane::platform
