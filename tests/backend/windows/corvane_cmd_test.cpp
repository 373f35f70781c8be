// corvane-cmd.exe as a user runs it: it finds the stand-in beside itself, connects, reports and
// disconnects through the same commands the program uses.
#include <gtest/gtest.h>

#include "../request_fixtures.h"
#include "test_support.h"

namespace corvane::platform {
namespace {

TEST(CorvaneCmdOnWindows, ConnectStatusDisconnectWithTheStandInBesideIt) {
  const auto program = test::standin_program().parent_path() / L"corvane-cmd.exe";
  const std::string script = "vpn_connect {\"params\":" + corvane::testing::params_json() +
                             "}\nwait\nvpn_status\nwait\nvpn_disconnect\nwait\nvpn_status\n";
  const std::string out = test::run_with_input(program, script);
  EXPECT_NE(out.find("1 ok \"Connected to NL-01\""), std::string::npos) << out;
  EXPECT_NE(out.find("3 ok {\"state\":\"connected\",\"server\":\"NL-01\",\"protocol\":\"vless\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("5 ok \"Disconnected\""), std::string::npos) << out;
  EXPECT_NE(out.find("7 ok {\"state\":\"disconnected\",\"server\":null"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane::platform
