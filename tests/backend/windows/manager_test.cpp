// The tunnel manager on Windows, against the stand-in sing-box.exe: the child is started,
// watched and ended for real, and failures carry the system's texts with Windows paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "../request_fixtures.h"
#include "common/json_tree.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "test_support.h"
#include "vpn/config_document.h"
#include "vpn/request_reader.h"
#include "vpn/sing_box_manager.h"

namespace corvane::vpn {
namespace {

using namespace corvane::common;

using namespace std::chrono_literals;
using platform::test::children_named;
using platform::test::EnvKnob;
using platform::test::ScratchDir;

ConnectParams request(const std::string& protocol = "vless") {
  auto tree = parse_json_tree(corvane::testing::params_json(protocol, "reality"));
  return read_connect_params(tree.value()).value();
}

class WindowsManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SingBoxManager> make(const std::filesystem::path& program,
                                       std::chrono::milliseconds delay = 300ms) {
    return std::make_unique<SingBoxManager>(program, dir.path(), delay, 2s);
  }
  ScratchDir dir{L"manager"};
};

TEST_F(WindowsManagerTest, ConnectStartsTheStandInAndStopEndsIt) {
  auto manager = make(platform::test::standin_program());
  ASSERT_TRUE(manager->connect(request()).ok());
  EXPECT_EQ(manager->status().state, VpnState::Connected);
  EXPECT_TRUE(manager->is_running());
  EXPECT_EQ(children_named(L"sing-box.exe"), 1);
  EXPECT_EQ(platform::test::read_file(manager->config_path()), build_config(request()).value());

  ASSERT_TRUE(manager->stop().ok());
  EXPECT_EQ(manager->status().state, VpnState::Disconnected);
  EXPECT_FALSE(std::filesystem::exists(manager->config_path()));
  EXPECT_EQ(children_named(L"sing-box.exe"), 0);
}

// The release is read from sing-box.exe's own answer and decides the document's forms.
TEST_F(WindowsManagerTest, TheDocumentIsWrittenForTheReleaseFound) {
  const std::pair<const wchar_t*, Dialect> releases[] = {{L"1.11.15", Dialect::SingBox1_11},
                                                         {L"1.13.1", Dialect::SingBox1_12}};
  for (const auto& [version, dialect] : releases) {
    EnvKnob release(L"CORVANE_STANDIN_VERSION", version);
    auto manager = make(platform::test::standin_program());
    ASSERT_TRUE(manager->connect(request()).ok()) << dialect_name(dialect);
    EXPECT_EQ(platform::test::read_file(manager->config_path()),
              build_config(request(), dialect).value());
  }
  EnvKnob old(L"CORVANE_STANDIN_VERSION", L"1.9.5");
  const Done refused = make(platform::test::standin_program())->connect(request());
  EXPECT_EQ(refused.error(),
            "sing-box 1.9.5 is too old: Corvane supports sing-box 1.10.0 to 1.13.x");
  EXPECT_EQ(children_named(L"sing-box.exe"), 0);
}

TEST_F(WindowsManagerTest, ATunnelThatEndsByItselfReadsAsDisconnected) {
  EnvKnob exit_later(L"CORVANE_STANDIN_EXIT_AFTER_MS", L"800");
  auto manager = make(platform::test::standin_program());
  ASSERT_TRUE(manager->connect(request()).ok());
  ASSERT_TRUE(platform::test::eventually([&] { return !manager->is_running(); }));
  const VpnStatus status = manager->status();
  EXPECT_EQ(status.state, VpnState::Disconnected);
  EXPECT_EQ(status.server, "NL-01");
}

TEST_F(WindowsManagerTest, AChildThatEndsDuringStartUpGivesItsExitCode) {
  EnvKnob exit_now(L"CORVANE_STANDIN_EXIT_AFTER_MS", L"0");
  EnvKnob status(L"CORVANE_STANDIN_EXIT_STATUS", L"3");
  // A delay far longer than a slow start under Wine; the watch ends as soon as the child does.
  auto manager = make(platform::test::standin_program(), 20s);
  const Done result = manager->connect(request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "sing-box exited during start-up: exit code 3");
}

TEST_F(WindowsManagerTest, FailuresNameWindowsPathsAndSystemErrors) {
  const auto missing = dir.path() / L"Program Files" / L"Corvane" / L"sing-box.exe";
  const Done not_found = make(missing)->connect(request());
  EXPECT_EQ(not_found.error(), "sing-box not found at: " + platform::display_path(missing));
  EXPECT_EQ(not_found.error().find('/'), std::string::npos) << not_found.error();

  // The data folder is a file, so the document cannot be written inside it.
  std::ofstream(dir.path() / L"blocked") << "x";
  SingBoxManager blocked(platform::test::standin_program(), dir.path() / L"blocked", 300ms, 2s);
  const Done unwritable = blocked.connect(request());
  EXPECT_EQ(unwritable.error(),
            "failed to write config: " + platform::system_error_text(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(blocked.status().state, VpnState::Error);
}

TEST(WindowsManagerCreate, UsesRoamingAppDataAndTheProgramFolder) {
  const auto manager = SingBoxManager::create();
  const auto roaming = platform::roaming_data_dir().value();
  EXPECT_EQ(manager->config_path(), roaming / L"Corvane" / L"sing-box-config.json");
  EXPECT_TRUE(std::filesystem::is_directory(roaming / L"Corvane"));
  // Nothing is beside this test program, so the first candidate stands.
  EXPECT_EQ(manager->sing_box_path(), platform::own_executable()->parent_path() / L"sing-box.exe");
}

}  // namespace
}  // namespace corvane::vpn
