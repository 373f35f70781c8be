// corvane-service's command line, with the Linux defaults and with the Windows ones.
#include "service/service_options.h"

#include <gtest/gtest.h>

namespace corvane::service {
namespace {

// Absolute paths differ: Windows wants a drive (or a share) where Linux wants a slash.
#ifndef _WIN32
TEST(ServiceOptions, ReadsTheCommandLine) {
  const auto plain = parse_service_options({}, "/run/x.sock");
  EXPECT_EQ(plain.error, "");
  EXPECT_EQ(plain.socket, "/run/x.sock");
  EXPECT_EQ(plain.state_dir, "/var/lib/corvane");
  EXPECT_EQ(plain.group, "corvane");
  EXPECT_FALSE(plain.sing_box);
  EXPECT_FALSE(plain.boot_block);

  const auto boot = parse_service_options({"--boot-block", "--state-dir", "/tmp/d"}, "/run/x.sock");
  EXPECT_EQ(boot.error, "");
  EXPECT_TRUE(boot.boot_block);
  EXPECT_EQ(boot.state_dir, "/tmp/d");

  const auto all = parse_service_options(
      {"--socket", "/tmp/s", "--state-dir", "/tmp/d", "--group", "staff", "--sing-box", "/opt/sb"},
      "/run/x.sock");
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(all.socket, "/tmp/s");
  EXPECT_EQ(all.state_dir, "/tmp/d");
  EXPECT_EQ(all.group, "staff");
  EXPECT_EQ(all.sing_box, std::filesystem::path("/opt/sb"));

  const std::vector<std::vector<std::string>> wrong = {{"--socket"},
                                                       {"--group", ""},
                                                       {"--colour", "red"},
                                                       {"--state-dir", "relative/dir"},
                                                       {"--socket", "s.sock"}};
  for (const auto& line : wrong) {
    EXPECT_NE(parse_service_options(line, "/run/x.sock").error, "") << line[0];
  }
}

#endif

TEST(ServiceOptions, TakesTheWindowsDefaultsAndModes) {
#ifdef _WIN32
  const std::filesystem::path state = R"(C:\ProgramData\Corvane\Service)";
#else
  const std::filesystem::path state = "/var/lib/corvane";
#endif
  const ServiceDefaults windows{R"(\\.\pipe\corvane-service)", state, "Corvane"};
  const auto plain = parse_service_options({}, windows);
  EXPECT_EQ(plain.error, "");  // a pipe name is as absolute as a name gets
  EXPECT_EQ(plain.socket, windows.socket);
  EXPECT_EQ(plain.group, "Corvane");
  EXPECT_FALSE(plain.console || plain.install || plain.uninstall);

  const auto console =
      parse_service_options({"--console", "--socket", R"(\\.\pipe\corvane-test)"}, windows);
  EXPECT_EQ(console.error, "");
  EXPECT_TRUE(console.console);
  EXPECT_EQ(console.socket, R"(\\.\pipe\corvane-test)");
  EXPECT_TRUE(parse_service_options({"--install"}, windows).install);
  EXPECT_TRUE(parse_service_options({"--uninstall"}, windows).uninstall);

  // One thing at a time; and a pipe-like name is no excuse for a relative state folder.
  const std::vector<std::vector<std::string>> wrong = {{"--install", "--uninstall"},
                                                       {"--uninstall", "--boot-block"},
                                                       {"--state-dir", "relative"},
                                                       {"--socket", R"(\\.\pip\x)"}};
  for (const auto& line : wrong) {
    EXPECT_NE(parse_service_options(line, windows).error, "") << line[0] << " " << line[1];
  }
}

}  // namespace
}  // namespace corvane::service
