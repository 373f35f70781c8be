// Launch on startup on Linux: the user's autostart entry written and removed on real files, the
// stored setting read back, the page's command, and the command line that starts the program.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../test_support.h"
#include "app/autostart.h"
#include "app/start_options.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "temp_folder.h"

namespace corvane {
namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Exec line of a desktop entry, or "" when there is none.
std::string exec_line(const std::string& entry) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Exec=", 0) == 0) return line;
  }
  return "";
}

class AutostartTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  corvane::testing::EnvKnob config{"XDG_CONFIG_HOME", folder.path().string()};
  std::filesystem::path entry = folder.path() / "autostart" / "corvane.desktop";
};

TEST_F(AutostartTest, WritesAnEntryThatStartsTheProgramHiddenThenRemovesIt) {
  ASSERT_EQ(platform::set_launch_on_startup(true, "/usr/bin/corvane"), "");
  const std::string text = read_file(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Corvane\n"), std::string::npos) << text;
  EXPECT_EQ(exec_line(text), "Exec=corvane --hidden");

  ASSERT_EQ(platform::set_launch_on_startup(false, "/usr/bin/corvane"), "");
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Already absent is what was asked for.
  EXPECT_EQ(platform::set_launch_on_startup(false, "/usr/bin/corvane"), "");
}

TEST_F(AutostartTest, AnyOtherCopyIsNamedByItsQuotedPath) {
  struct Case {
    const char* program;
    const char* exec;
  };
  // Quoting first (\" \` \$ \\), then the string value's own escape doubles each backslash.
  const Case cases[] = {
      {"/home/u/build/corvane", R"(Exec="/home/u/build/corvane" --hidden)"},
      {"/home/u/my apps/corvane", R"(Exec="/home/u/my apps/corvane" --hidden)"},
      {"/home/u/100%/corvane", R"(Exec="/home/u/100%%/corvane" --hidden)"},
      {"/home/u/$HOME/`x`/corvane", R"(Exec="/home/u/\\$HOME/\\`x\\`/corvane" --hidden)"},
      {R"(/home/u/a"b\c/corvane)", R"(Exec="/home/u/a\\"b\\\\c/corvane" --hidden)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(platform::set_launch_on_startup(true, c.program), "") << c.program;
    EXPECT_EQ(exec_line(read_file(entry)), c.exec) << c.program;
  }
}

TEST_F(AutostartTest, RefusesAPathThatWouldBreakTheEntryAndReportsWriteFailures) {
  const auto error = platform::set_launch_on_startup(true, "/home/u/x\nHidden=true/corvane");
  EXPECT_NE(error.find("cannot be written to an autostart entry"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(entry));

  // A configuration "folder" that is a file: nothing can be made below it, even as root.
  std::ofstream(folder.path() / "plain-file") << "x";
  corvane::testing::EnvKnob file_config{"XDG_CONFIG_HOME", (folder.path() / "plain-file").string()};
  const auto write_error = platform::set_launch_on_startup(true, "/usr/bin/corvane");
  EXPECT_NE(write_error.find("(os error 20)"), std::string::npos) << write_error;
}

TEST(StoredLaunchOnStartup, OnlyATrueMemberOfTheSettingsRecordCounts) {
  struct Case {
    const char* stored;  // nullptr: no settings record
    bool expected;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"launchOnStartup":true,"theme":"dark"})", true},
      {R"({"launchOnStartup":false})", false},
      {R"({"launchOnStartup":"true"})", false},
      {R"({"theme":"dark"})", false},
      {R"([true])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    testing::TempFolder folder;
    platform::Protector protector(folder.path());
    app::KeyValueStore store(folder.path() / "store.json", protector);
    if (c.stored) {
      ASSERT_EQ(store.set("vpn_settings", c.stored), "");
    }
    EXPECT_EQ(app::stored_launch_on_startup(store), c.expected) << (c.stored ? c.stored : "none");
  }
}

struct Answer {
  int calls = 0;
  bool ok = false;
  std::string json;
};

Answer run_command(std::string_view name, std::string_view args, bool* handled = nullptr) {
  Answer answer;
  const bool taken = app::dispatch_app_command(name, args, [&answer](bool ok, std::string json) {
    ++answer.calls;
    answer.ok = ok;
    answer.json = std::move(json);
  });
  if (handled) *handled = taken;
  return answer;
}

TEST_F(AutostartTest, TheCommandWritesAnEntryForThisProgramAndRemovesIt) {
  auto answer = run_command("app_autostart", R"({"enabled":true})");
  EXPECT_EQ(answer.calls, 1);
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  const auto self = platform::own_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(exec_line(read_file(entry)), "Exec=\"" + self->string() + "\" --hidden");

  answer = run_command("app_autostart", R"({"enabled":false})");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(AutostartTest, TheCommandRefusesOtherArgumentsAndLeavesOtherNames) {
  for (const char* args : {"{}", R"({"enabled":"yes"})", R"({"enabled":1})", "[true]", "nope"}) {
    const auto answer = run_command("app_autostart", args);
    EXPECT_EQ(answer.calls, 1) << args;
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.json, R"("command argument `enabled` must be true or false")") << args;
  }
  EXPECT_FALSE(std::filesystem::exists(entry));

  std::ofstream(folder.path() / "plain-file") << "x";
  corvane::testing::EnvKnob file_config{"XDG_CONFIG_HOME", (folder.path() / "plain-file").string()};
  const auto failed = run_command("app_autostart", R"({"enabled":true})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(nlohmann::json::parse(failed.json)
                .get<std::string>()
                .rfind("cannot change launch on startup: ", 0),
            0u)
      << failed.json;

  for (const char* other : {"vpn_status", "App_autostart", "app_autostart "}) {
    bool handled = true;
    const auto answer = run_command(other, R"({"enabled":true})", &handled);
    EXPECT_FALSE(handled) << other;
    EXPECT_EQ(answer.calls, 0) << other;
  }
}

TEST(StartOptions, VersionHiddenAndUnknownArguments) {
  struct Case {
    std::vector<std::string> arguments;
    bool version;
    bool hidden;
    std::string error;
  };
  const Case cases[] = {
      {{}, false, false, ""},
      {{"--hidden"}, false, true, ""},
      {{"--version"}, true, false, ""},
      {{"--hidden", "--version"}, true, true, ""},
      {{"--hidden", "-x"}, false, true, "unknown option: -x"},
      {{"hidden"}, false, false, "unknown option: hidden"},
  };
  for (const auto& c : cases) {
    const auto options = app::parse_start_options(c.arguments);
    EXPECT_EQ(options.print_version, c.version) << c.error;
    EXPECT_EQ(options.start_hidden, c.hidden) << c.error;
    EXPECT_EQ(options.error, c.error);
  }
  EXPECT_EQ(app::version_text(), "Corvane " CORVANE_EXPECTED_VERSION);
}

}  // namespace
}  // namespace corvane
