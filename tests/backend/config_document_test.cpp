#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "request_fixtures.h"
#include "vpn/config_document.h"
#include "vpn/json_tree.h"
#include "vpn/request_reader.h"

namespace corvane::vpn {
namespace {

ConnectParams request(const std::string& protocol, const std::string& transport,
                      const std::string& extra = "") {
  auto tree = parse_json_tree(corvane::testing::params_json(protocol, transport, extra));
  auto params = read_connect_params(tree.value());
  EXPECT_TRUE(params.ok()) << params.error();
  return params.value();
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVANE_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string document(const ConnectParams& params) {
  auto text = build_config(params);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? text.value() : "";
}

TEST(ConfigDocument, GoldenDocuments) {
  // The golden files assume the default build-time Reality server name.
  ASSERT_EQ(reality_server_name(), CORVANE_EXPECTED_REALITY_SERVER_NAME);
  struct Case {
    std::string protocol, transport, golden;
  };
  const Case cases[] = {
      {"vless", "reality", "vless-reality.json"}, {"vless", "tcp", "vless-reality.json"},
      {"vless", "", "vless-reality.json"},        {"vless", "ws", "vless-ws.json"},
      {"vless", "grpc", "vless-grpc.json"},       {"vless", "Reality", "vless-plain.json"},
      {"vless", "quic", "vless-plain.json"},      {"wireguard", "reality", "wireguard.json"},
      {"wireguard", "ws", "wireguard.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(document(request(c.protocol, c.transport)), golden(c.golden))
        << c.protocol << "/" << c.transport;
  }
}

TEST(ConfigDocument, WireGuardIgnoresTheRequestPort) {
  ConnectParams params = request("wireguard", "");
  params.server.port = 8443;
  EXPECT_EQ(document(params), golden("wireguard.json"));
}

TEST(ConfigDocument, PresetRulesMapInRequestOrder) {
  const std::string rules = R"(,"preset_rules":[
      {"rule_type":"geoip","value":"ÜA","action":"direct"},
      {"rule_type":"process","value":"Steam.exe","action":"block"},
      {"rule_type":"asn","value":"AS13335","action":"direct"},
      {"rule_type":"domain","value":"Example.COM","action":"proxy"},
      {"rule_type":"domain_suffix","value":".ru","action":""},
      {"rule_type":"GEOIP","value":"US","action":"direct"},
      {"rule_type":"domain_keyword","value":"ads","action":"BLOCK"},
      {"rule_type":"ip_cidr","value":"10.0.0.0/8","action":"Direct"}])";
  EXPECT_EQ(document(request("vless", "reality", rules)), golden("vless-reality-rules.json"));
}

TEST(ConfigDocument, EmptyRuleListGivesTheSameDocumentAsNone) {
  EXPECT_EQ(document(request("vless", "ws", R"(,"preset_rules":[])")), golden("vless-ws.json"));
}

TEST(ConfigDocument, RefusesUnknownProtocolsExactlyAsWritten) {
  for (const std::string protocol : {"VLESS", "WireGuard", "", "trojan", "vless "}) {
    auto text = build_config(request(protocol, "reality"));
    ASSERT_FALSE(text.ok()) << protocol;
    EXPECT_EQ(text.error(), "unsupported protocol: " + protocol);
  }
}

TEST(ConfigDocument, EscapesRequestTextsAndKeepsUnicode) {
  ConnectParams params = request("vless", "plain");
  params.server.host = "h\"o\\s\nt\x01 ü";
  const std::string text = document(params);
  EXPECT_NE(text.find(R"("server": "h\"o\\s\nt\u0001 ü",)"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::vpn
