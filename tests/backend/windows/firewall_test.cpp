// The Windows kill switch's Filtering Platform calls. Under Wine the Fwpm functions are partly
// stubs, so this cannot show that traffic is blocked; it shows that every call links and runs,
// that a failure comes back in the user's terms naming the call, and that lifting after any
// outcome of applying leaves nothing claimed.

#include <gtest/gtest.h>

#include <string>

#include "platform/firewall.h"

namespace corvane::platform {
namespace {

bool well_formed(const std::string& outcome) {
  if (outcome.empty()) {
    return true;
  }
  const std::string start = "kill switch could not change the firewall: Fwpm";
  const std::string end = "turn the kill switch off in Settings to connect without it.";
  return outcome.rfind(start, 0) == 0 && outcome.size() > end.size() &&
         outcome.compare(outcome.size() - end.size(), end.size(), end) == 0;
}

TEST(WfpFirewall, AppliesAndLiftsOrSaysWhichCallFailed) {
  auto firewall = system_firewall();
  const std::string applied = firewall->apply({{"203.0.113.7", 443}, {"2001:db8::7", 443}});
  std::cout << "apply: " << (applied.empty() ? "done" : applied) << "\n";
  EXPECT_TRUE(well_formed(applied)) << applied;
  const std::string lifted = firewall->lift();
  std::cout << "lift: " << (lifted.empty() ? "done" : lifted) << "\n";
  EXPECT_TRUE(well_formed(lifted)) << lifted;
  // Lifting twice is lifting nothing.
  EXPECT_EQ(firewall->lift(), lifted);
}

TEST(WfpFirewall, ResolvesLiteralsWithoutAServer) {
  EXPECT_EQ(resolve_host("203.0.113.7").addresses, (std::vector<std::string>{"203.0.113.7"}));
  EXPECT_EQ(resolve_host("[2001:db8::7]").addresses, (std::vector<std::string>{"2001:db8::7"}));
}

}  // namespace
}  // namespace corvane::platform
