#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/guard/guard_gateways.h"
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

  // No server at all: the block closed to everything but the tunnel.
  const ParseResult closed = parse_request(split("apply --interface Corvane", storage));
  ASSERT_EQ(closed.error, "");
  EXPECT_TRUE(std::get<ApplyRequest>(closed.request).servers.empty());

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

// The rules of one chain of the table, without the lines around them.
std::string chain(const std::string& text, const std::string& name) {
  const std::size_t start = text.find("  chain " + name + " {\n");
  if (start == std::string::npos) {
    return "";
  }
  return text.substr(start, text.find("  }\n", start) - start);
}

TEST(GuardRuleset, PermitsOnlyTheNamedTrafficAndRefusesTheRest) {
  ApplyRequest request;
  request.servers.push_back({{false, "203.0.113.7"}, 8443});
  request.servers.push_back({{true, "2001:db8::1"}, 8443});
  request.interface_name = "Corvane";
  const std::string text = apply_ruleset(request, {{false, "192.0.2.1"}});
  // Replaces an earlier table in the same transaction.
  EXPECT_EQ(
      text.rfind("add table inet corvane\ndelete table inet corvane\ntable inet corvane {", 0), 0U);
  const std::string output = chain(text, "output");
  for (const char* line : {
           "type filter hook output priority 0; policy drop;",
           "oifname \"lo\" accept",
           "oifname \"Corvane\" accept",
           "ip daddr 203.0.113.7 meta l4proto { tcp, udp } th dport 8443 accept",
           "ip6 daddr 2001:db8::1 meta l4proto { tcp, udp } th dport 8443 accept",
           "ip daddr { 255.255.255.255, 192.0.2.1 } udp sport 68 udp dport 67 accept",
           "meta l4proto tcp reject with tcp reset",
       }) {
    EXPECT_NE(output.find(line), std::string::npos) << line;
  }
  // The refusals come after every permit.
  EXPECT_GT(output.find("reject"), output.find("udp dport 67 accept"));
  // Every permit names where it goes: nothing else may leave, whatever the program behind it.
  for (const char* open : {"8.8.8.8", "\n    udp sport 68 udp dport 67 accept"}) {
    EXPECT_EQ(output.find(open), std::string::npos) << open;
  }
  EXPECT_EQ(lift_ruleset(), "add table inet corvane\ndelete table inet corvane\n");
}

TEST(GuardRuleset, RoutedTrafficLeavesOnlyThroughTheTunnel) {
  ApplyRequest request;
  request.servers.push_back({{false, "203.0.113.7"}, 8443});
  request.interface_name = "Corvane";
  const std::string forward = chain(apply_ruleset(request, {}), "forward");
  ASSERT_NE(forward, "");
  EXPECT_NE(forward.find("type filter hook forward priority 0; policy drop;"), std::string::npos);
  EXPECT_NE(forward.find("oifname \"Corvane\" accept"), std::string::npos);
  // Not even to the server: a routed host's own tunnel would bypass ours.
  EXPECT_EQ(forward.find("203.0.113.7"), std::string::npos);
  EXPECT_EQ(forward.find("accept"), forward.rfind("accept"));
}

TEST(GuardRuleset, DhcpGoesOnlyToBroadcastWithoutAGateway) {
  ApplyRequest request;
  request.servers.push_back({{false, "203.0.113.7"}, 8443});
  request.interface_name = "Corvane";
  const std::string output = chain(apply_ruleset(request, {{true, "fe80::1"}}), "output");
  EXPECT_NE(output.find("ip daddr { 255.255.255.255 } udp sport 68 udp dport 67 accept"),
            std::string::npos)
      << output;
}

TEST(GuardGateways, ReadsTheDefaultRoutesOfTheKernelListing) {
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one default route",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       {"192.168.1.1"}},
      {"a link route has no gateway",
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       {}},
      {"a gateway route that is not the default",
       "eth0\t0000000A\t0101A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n",
       {}},
      {"a default route that is down",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       {}},
      {"two links, the same gateway once",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n",
       {"192.168.1.1", "10.0.0.1"}},
      {"a malformed row is skipped",
       "eth0\t00000000\tZZ01A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\neth0\t00000000\n",
       {}},
      {"the header alone", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Address& address : default_gateways(header + c.rows)) {
      got.push_back(address.text);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane::guard
