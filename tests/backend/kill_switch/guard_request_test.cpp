#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/guard/guard_request.h"
#include "platform/linux/guard/guard_ruleset.h"

namespace corvane::guard {
namespace {

std::vector<std::string_view> split(const std::string& text, std::vector<std::string>& storage) {
  storage.clear();
  std::string word;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) {
        storage.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  return {storage.begin(), storage.end()};
}

TEST(GuardRequest, RefusesMalformedArgumentsWithAReason) {
  const std::vector<std::string> cases = {
      "",
      "apply",
      "apply --server 10.0.0.1 --port 443",
      "apply --server 10.0.0.1 --interface Corvane",
      "apply --port 443 --server 10.0.0.1 --interface Corvane",
      "apply --server 10.0.0.1 --port 443 --interface eth0",
      "apply --server 10.0.0.1 --port 443 --interface Corvane --interface Corvane",
      "apply --server vpn.example.net --port 443 --interface Corvane",
      "apply --server 10.0.0.1/8 --port 443 --interface Corvane",
      "apply --server fe80::1%eth0 --port 443 --interface Corvane",
      "apply --server 0.0.0.0 --port 443 --interface Corvane",
      "apply --server :: --port 443 --interface Corvane",
      "apply --server 224.0.0.1 --port 443 --interface Corvane",
      "apply --server 010.0.0.1 --port 443 --interface Corvane",
      "apply --server 10.0.0.1 --port 0 --interface Corvane",
      "apply --server 10.0.0.1 --port 65536 --interface Corvane",
      "apply --server 10.0.0.1 --port 0443 --interface Corvane",
      "apply --server 10.0.0.1 --port +443 --interface Corvane",
      "apply --server 10.0.0.1 --port 44a --interface Corvane",
      "apply --server 10.0.0.1 --port 443 --interface Corvane --rule accept",
      "apply --server 10.0.0.1 --port 443 --interface",
      "lift --server 10.0.0.1",
      "status now",
      "flush",
  };
  std::vector<std::string> storage;
  for (const std::string& line : cases) {
    const ParseResult result = parse_request(split(line, storage));
    EXPECT_FALSE(result.error.empty()) << "accepted: \"" << line << "\"";
  }
}

// A literal that is no server's address is named for what it is, not called "not a literal".
TEST(GuardRequest, SaysWhatIsWrongWithARefusedServerAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"255.255.255.254",
       "--server cannot be a reserved address (240.0.0.0/4), got "
       "\"255.255.255.254\""},
      {"240.0.0.1", "--server cannot be a reserved address (240.0.0.0/4), got \"240.0.0.1\""},
      {"255.255.255.255", "--server cannot be the broadcast address, got \"255.255.255.255\""},
      {"239.1.2.3", "--server cannot be a multicast address (224.0.0.0/4), got \"239.1.2.3\""},
      {"0.0.0.0", "--server cannot be the unspecified address, got \"0.0.0.0\""},
      {"::", "--server cannot be the unspecified address, got \"::\""},
      {"ff02::1", "--server cannot be a multicast address (ff00::/8), got \"ff02::1\""},
      {"vpn.example.net", "--server needs an IP address literal, got \"vpn.example.net\""},
      {"10.0.0.1/8", "--server needs an IP address literal, got \"10.0.0.1/8\""},
  };
  std::vector<std::string> storage;
  for (const auto& [address, expected] : cases) {
    const ParseResult result = parse_request(
        split("apply --server " + address + " --port 443 --interface Corvane", storage));
    EXPECT_EQ(result.error, expected) << address;
  }
}

TEST(GuardRequest, ReadsGroupsOfAddressesWithTheirPortInCanonicalForm) {
  std::vector<std::string> storage;
  const ParseResult result =
      parse_request(split("apply --server 203.0.113.7 --server 2001:DB8:0:0::1 --port 443 "
                          "--server 198.51.100.2 --port 65535 --interface Corvane",
                          storage));
  ASSERT_EQ(result.error, "");
  const auto& apply = std::get<ApplyRequest>(result.request);
  ASSERT_EQ(apply.servers.size(), 3U);
  EXPECT_EQ(apply.servers[0].address.text, "203.0.113.7");
  EXPECT_EQ(apply.servers[0].port, 443);
  EXPECT_TRUE(apply.servers[1].address.v6);
  EXPECT_EQ(apply.servers[1].address.text, "2001:db8::1");
  EXPECT_EQ(apply.servers[1].port, 443);
  EXPECT_EQ(apply.servers[2].address.text, "198.51.100.2");
  EXPECT_EQ(apply.servers[2].port, 65535);
  EXPECT_EQ(apply.interface_name, "Corvane");

  EXPECT_TRUE(std::holds_alternative<LiftRequest>(parse_request(split("lift", storage)).request));
  EXPECT_TRUE(
      std::holds_alternative<StatusRequest>(parse_request(split("status", storage)).request));
}

TEST(GuardRequest, CapsTheNumberOfAddresses) {
  std::vector<std::string> storage;
  std::string line = "apply";
  for (std::size_t i = 0; i <= kMaxServers; ++i) {
    line += " --server 10.0.0." + std::to_string(i + 1);
  }
  line += " --port 443 --interface Corvane";
  EXPECT_NE(parse_request(split(line, storage)).error, "");
}

TEST(GuardRuleset, PermitsOnlyTheNamedTrafficAndRefusesTheRest) {
  ApplyRequest request;
  request.servers.push_back({{false, "203.0.113.7"}, 8443});
  request.servers.push_back({{true, "2001:db8::1"}, 8443});
  request.interface_name = "Corvane";
  const std::string text = apply_ruleset(request);
  // Replaces an earlier table in the same transaction.
  EXPECT_EQ(
      text.rfind("add table inet corvane\ndelete table inet corvane\ntable inet corvane {", 0), 0U);
  for (const char* line : {
           "type filter hook output priority 0; policy drop;",
           "oifname \"lo\" accept",
           "oifname \"Corvane\" accept",
           "ip daddr 203.0.113.7 meta l4proto { tcp, udp } th dport 8443 accept",
           "ip6 daddr 2001:db8::1 meta l4proto { tcp, udp } th dport 8443 accept",
           "ip daddr 8.8.8.8 tcp dport 443 accept",
           "udp sport 68 udp dport 67 accept",
           "meta l4proto tcp reject with tcp reset",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The refusals come after every permit.
  EXPECT_GT(text.find("reject"), text.find("udp dport 67 accept"));
  EXPECT_EQ(lift_ruleset(), "add table inet corvane\ndelete table inet corvane\n");
}

}  // namespace
}  // namespace corvane::guard
