// corvane-service's command line (the service runs on Linux only).
#include "service/service_options.h"

#include <gtest/gtest.h>

namespace corvane::service {
namespace {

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

}  // namespace
}  // namespace corvane::service
