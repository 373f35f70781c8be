/*
 * Checks that status_json writes a VpnStatus as one compact JSON object. Its keys are state,
 * server, protocol, ip and uptime_secs, in declaration order, with unset members as null and
 * quotes escaped. It also checks that state_text gives the lowercase name of each VpnState.
 */
#include <gtest/gtest.h>

#include "vpn/records.h"

namespace corvane::vpn {
namespace {

TEST(StatusJson, NothingStoredWritesAllFiveKeysWithNulls) {
  EXPECT_EQ(
      status_json(VpnStatus{}),
      R"({"state":"disconnected","server":null,"protocol":null,"ip":null,"uptime_secs":null})");
}

TEST(StatusJson, KeepsDeclarationOrderNotAlphabetical) {
  // Positional: state, server, protocol, ip, uptime_secs; the quotes in the name must come out
  // escaped.
  VpnStatus status{VpnState::Connected, "NL-01 \"Amsterdam\"", "vless", std::nullopt, 42};
  EXPECT_EQ(status_json(status),
            R"({"state":"connected","server":"NL-01 \"Amsterdam\"","protocol":"vless","ip":null,)"
            R"("uptime_secs":42})");
}

TEST(StatusJson, StateTexts) {
  const std::pair<VpnState, const char*> cases[] = {
      {VpnState::Disconnected, "disconnected"},
      {VpnState::Connecting, "connecting"},
      {VpnState::Connected, "connected"},
      {VpnState::Disconnecting, "disconnecting"},
      {VpnState::Error, "error"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(state_text(state), text);
  }
}

}  // namespace
}  // namespace corvane::vpn
