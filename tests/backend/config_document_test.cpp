#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/json_tree.h"
#include "request_fixtures.h"
#include "vpn/config_document.h"
#include "vpn/request_reader.h"

namespace corvane::vpn {
namespace {

using namespace corvane::common;

ConnectParams request(const std::string& protocol, const std::string& transport,
                      const std::string& extra = "") {
  auto tree = parse_json_tree(corvane::testing::params_json(protocol, transport, extra));
  auto params = read_connect_params(tree.value());
  EXPECT_TRUE(params.ok()) << params.error();
  return params.value();
}

ConnectParams wireguard_request() {
  auto tree = parse_json_tree(corvane::testing::wireguard_params_json());
  auto params = read_connect_params(tree.value());
  EXPECT_TRUE(params.ok()) << params.error();
  return params.value();
}

// The 1.10 documents sit at the top of golden/; the later dialects in a folder each.
const Dialect kDialects[] = {Dialect::SingBox1_10, Dialect::SingBox1_11, Dialect::SingBox1_12};

std::string golden_folder(Dialect dialect) {
  switch (dialect) {
    case Dialect::SingBox1_10:
      return "";
    case Dialect::SingBox1_11:
      return "1.11/";
    case Dialect::SingBox1_12:
      return "1.12/";
  }
  return "";
}

std::string golden(const std::string& name, Dialect dialect = Dialect::SingBox1_10) {
  const std::string path = std::string(CORVANE_GOLDEN_DIR) + "/" + golden_folder(dialect) + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string document(const ConnectParams& params, Dialect dialect = Dialect::SingBox1_10) {
  auto text = build_config(params, dialect);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? text.value() : "";
}

const std::string kPresetRules = R"(,"preset_rules":[
      {"rule_type":"geoip","value":"ÜA","action":"direct"},
      {"rule_type":"process","value":"Steam.exe","action":"block"},
      {"rule_type":"asn","value":"AS13335","action":"direct"},
      {"rule_type":"domain","value":"Example.COM","action":"proxy"},
      {"rule_type":"domain_suffix","value":".ru","action":""},
      {"rule_type":"GEOIP","value":"US","action":"direct"},
      {"rule_type":"domain_keyword","value":"ads","action":"BLOCK"},
      {"rule_type":"ip_cidr","value":"10.0.0.0/8","action":"Direct"}])";

// The same requests in every dialect, side by side: each dialect has its own golden files.
TEST(ConfigDocument, GoldenDocuments) {
  // The golden files assume the default build-time Reality server name.
  ASSERT_EQ(reality_server_name(), CORVANE_EXPECTED_REALITY_SERVER_NAME);
  struct Case {
    std::string protocol, transport, extra, golden;
  };
  const Case cases[] = {
      {"vless", "reality", "", "vless-reality.json"},
      {"vless", "tcp", "", "vless-reality.json"},
      {"vless", "", "", "vless-reality.json"},
      {"vless", "ws", "", "vless-ws.json"},
      {"vless", "grpc", "", "vless-grpc.json"},
      // Rules map in request order; unknown kinds and case variants of a kind are skipped.
      {"vless", "reality", kPresetRules, "vless-reality-rules.json"},
      // An empty rule list is the same document as none.
      {"vless", "ws", R"(,"preset_rules":[])", "vless-ws.json"},
  };
  for (const Dialect dialect : kDialects) {
    for (const Case& c : cases) {
      EXPECT_EQ(document(request(c.protocol, c.transport, c.extra), dialect),
                golden(c.golden, dialect))
          << dialect_name(dialect) << " " << c.protocol << "/" << c.transport << " " << c.golden;
    }
  }
}

// The tunnel is the one the service's configuration describes: its endpoint's port and the
// client's own key and address; the transport plays no part.
TEST(ConfigDocument, WireGuardIsTheServicesConfiguration) {
  for (const Dialect dialect : kDialects) {
    ConnectParams params = wireguard_request();
    EXPECT_EQ(document(params, dialect), golden("wireguard.json", dialect))
        << dialect_name(dialect);
    params.transport = "ws";
    EXPECT_EQ(document(params, dialect), golden("wireguard.json", dialect))
        << dialect_name(dialect);

    params.server.port = 4500;
    params.wireguard->address = "10.7.0.9/32";
    const auto doc = nlohmann::json::parse(document(params, dialect));
    const bool legacy = dialect == Dialect::SingBox1_10;
    const auto& tunnel = legacy ? doc["outbounds"][0] : doc["endpoints"][0];
    EXPECT_EQ(legacy ? tunnel["server_port"] : tunnel["peers"][0]["port"], 4500)
        << dialect_name(dialect);
    EXPECT_EQ(tunnel[legacy ? "local_address" : "address"], nlohmann::json::array({"10.7.0.9/32"}))
        << dialect_name(dialect);
    EXPECT_EQ(tunnel["private_key"], corvane::testing::kWireGuardClientKey);

    // Without the client's side there is no tunnel to describe.
    params.wireguard.reset();
    const auto refused = build_config(params, dialect);
    ASSERT_FALSE(refused.ok()) << dialect_name(dialect);
    EXPECT_EQ(refused.error(), kMissingWireGuardClient);
  }
}

// A watched start: sing-box logs its start-up line (level info) and opens its control interface
// on loopback with the connect's secret; everything else stays as written without it.
TEST(ConfigDocument, AWatchedStartAddsTheLogLevelAndTheControlInterface) {
  const ControlApi control{40123, "0f1e2d3c4b5a69788796a5b4c3d2e1f0"};
  const std::string rules =
      R"(,"preset_rules":[{"rule_type":"geoip","value":"de","action":"direct"}])";
  for (const Dialect dialect : kDialects) {
    for (const ConnectParams& params :
         {request("vless", "reality"), request("vless", "ws", rules), wireguard_request()}) {
      auto plain = nlohmann::json::parse(document(params, dialect));
      auto watched = nlohmann::json::parse(build_config(params, dialect, &control).value());
      EXPECT_EQ(watched["log"]["level"], "info");
      EXPECT_EQ(watched["experimental"]["clash_api"],
                nlohmann::json({{"external_controller", "127.0.0.1:40123"},
                                {"secret", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}}));
      watched["log"]["level"] = "warn";
      watched["experimental"].erase("clash_api");
      if (watched["experimental"].empty()) {
        watched.erase("experimental");
      }
      EXPECT_EQ(watched, plain) << dialect_name(dialect);
    }
  }
}

// Under the kill switch the tunnel dials the address the block permits; the server is still
// addressed by its name where the transport carries one.
TEST(ConfigDocument, APinnedAddressIsDialledInPlaceOfTheName) {
  struct Case {
    std::string protocol;
    std::string transport;
    std::string pointer;  // where the dialled host sits in the document
    bool host_header;
  };
  const Case cases[] = {
      {"vless", "reality", "/outbounds/0/server", false},
      {"vless", "ws", "/outbounds/0/server", true},
      {"vless", "grpc", "/outbounds/0/server", false},
      {"wireguard", "", "/outbounds/0/server", false},
  };
  for (const Case& c : cases) {
    for (const Dialect dialect : kDialects) {
      ConnectParams params =
          request(c.protocol, c.transport,
                  c.protocol == "wireguard" ? corvane::testing::kWireGuardClient : "");
      params.pinned_address = "203.0.113.7";
      const auto doc = nlohmann::json::parse(document(params, dialect));
      const bool endpoint = c.protocol == "wireguard" && dialect != Dialect::SingBox1_10;
      const std::string pointer = endpoint ? "/endpoints/0/peers/0/address" : c.pointer;
      const std::string where = c.protocol + "/" + c.transport + " " + dialect_name(dialect);
      EXPECT_EQ(doc.at(nlohmann::json::json_pointer(pointer)), "203.0.113.7") << where;
      EXPECT_EQ(doc.dump().find(params.server.host) != std::string::npos, c.host_header) << where;
      if (c.host_header) {
        EXPECT_EQ(doc["outbounds"][0]["transport"]["headers"]["Host"], params.server.host);
      }
    }
  }
  // A literal host pinned to itself: the document is the one without a pin.
  ConnectParams literal = request("vless", "ws");
  literal.server.host = "203.0.113.9";
  ConnectParams pinned = literal;
  pinned.pinned_address = "203.0.113.9";
  EXPECT_EQ(document(pinned), document(literal));
}

// What each rule routes to, in order, read back from a document of any dialect: the dialects
// differ in form only.
std::vector<std::string> routing(const std::string& text) {
  const auto doc = nlohmann::json::parse(text);
  std::vector<std::string> seen;
  for (const auto& rule : doc["route"]["rules"]) {
    if (rule.value("action", "") == "sniff" || rule.value("protocol", "") == "dns") {
      continue;  // sniffing and DNS hijack, in the inbound or the outbounds in 1.10
    }
    std::string target =
        rule.value("action", "") == "reject" ? "block" : rule.value("outbound", "");
    for (const auto& [key, value] : rule.items()) {
      if (key == "outbound" || key == "action") {
        continue;
      }
      for (const auto& item : value) {
        std::string text = item.get<std::string>();
        if (key == "rule_set") {  // "geoip-ua" fetched from the geoip rule-set branch
          const auto& sets = doc["route"]["rule_set"];
          const auto set = std::find_if(sets.begin(), sets.end(),
                                        [&](const auto& s) { return s["tag"] == text; });
          EXPECT_NE(set, sets.end()) << text;
          EXPECT_EQ((*set)["download_detour"], "proxy");
          EXPECT_EQ(
              (*set)["url"],
              "https://raw.githubusercontent.com/SagerNet/sing-geoip/rule-set/" + text + ".srs");
          seen.push_back("geoip " + text.substr(6) + " -> " + target);
        } else {
          seen.push_back(std::string(key).append(" ").append(text).append(" -> ").append(target));
        }
      }
    }
  }
  seen.push_back("final -> " + doc["route"].value("final", ""));
  return seen;
}

TEST(ConfigDocument, EveryDialectRoutesTheSameRequestTheSameWay) {
  const std::string rules = R"(,"preset_rules":[
      {"rule_type":"geoip","value":"UA","action":"direct"},
      {"rule_type":"geoip","value":"ua","action":"block"},
      {"rule_type":"geoip","value":"de","action":"proxy"},
      {"rule_type":"domain","value":"a.example","action":"block"},
      {"rule_type":"ip_cidr","value":"10.0.0.0/8","action":"direct"}])";
  const std::vector<std::string> expected = {
      "geoip ua -> direct",
      "geoip ua -> block",
      "geoip de -> proxy",
      "domain a.example -> block",
      "ip_cidr 10.0.0.0/8 -> direct",
      "final -> proxy",
  };
  for (const Dialect dialect : kDialects) {
    const std::string text = document(request("vless", "reality", rules), dialect);
    EXPECT_EQ(routing(text), expected) << dialect_name(dialect);
    const auto doc = nlohmann::json::parse(text);
    EXPECT_TRUE(doc["route"]["auto_detect_interface"].get<bool>()) << dialect_name(dialect);
    if (dialect != Dialect::SingBox1_10) {
      // One rule set per country code however often it is used, kept in sing-box's cache file.
      EXPECT_EQ(doc["route"]["rule_set"].size(), 2u) << dialect_name(dialect);
      EXPECT_TRUE(doc["experimental"]["cache_file"]["enabled"].get<bool>());
    }
  }
}

// The chosen resolver replaces the remote one only: the direct resolver, the DNS rules and the
// rest of the document are those of a request without a choice.
TEST(ConfigDocument, TheChosenResolverAnswersTheTunnelsNames) {
  struct Case {
    std::string address, url_host;
  };
  const Case cases[] = {{"9.9.9.9", "9.9.9.9"}, {"2620:fe::fe", "[2620:fe::fe]"}};
  for (const Dialect dialect : kDialects) {
    const auto plain = nlohmann::json::parse(document(request("vless", "reality"), dialect));
    for (const Case& c : cases) {
      ConnectParams params = request("vless", "reality");
      params.dns_server = c.address;
      auto doc = nlohmann::json::parse(document(params, dialect));
      auto& remote = doc["dns"]["servers"][0];
      ASSERT_EQ(remote["tag"], "proxy-dns");
      EXPECT_EQ(remote["detour"], "proxy");
      if (dialect == Dialect::SingBox1_12) {
        EXPECT_EQ(remote["type"], "https");
        EXPECT_EQ(remote["server"], c.address);
        remote["server"] = plain["dns"]["servers"][0]["server"];
      } else {
        EXPECT_EQ(remote["address"], "https://" + c.url_host + "/dns-query");
        remote["address"] = plain["dns"]["servers"][0]["address"];
      }
      EXPECT_EQ(doc, plain) << dialect_name(dialect) << " " << c.address;
    }
  }
}

TEST(ConfigDocument, RefusesUnknownProtocolsExactlyAsWritten) {
  for (const std::string protocol : {"VLESS", "WireGuard", "", "trojan", "vless "}) {
    for (const Dialect dialect : kDialects) {
      auto text = build_config(request(protocol, "reality"), dialect);
      ASSERT_FALSE(text.ok()) << protocol;
      EXPECT_EQ(text.error(), "unsupported protocol: " + protocol);
    }
  }
}

// A transport the document cannot build is named, never written as VLESS without encryption.
TEST(ConfigDocument, RefusesUnknownTransportsByName) {
  for (const std::string transport : {"h2", "WS", "Reality", "quic", "grpc ", "httpupgrade"}) {
    for (const Dialect dialect : kDialects) {
      auto text = build_config(request("vless", transport), dialect);
      ASSERT_FALSE(text.ok()) << transport;
      EXPECT_EQ(text.error(), "unsupported transport: " + transport);
    }
  }
  // WireGuard has no transports: whatever the request names is not read.
  ConnectParams wireguard = wireguard_request();
  wireguard.transport = "h2";
  EXPECT_TRUE(build_config(wireguard).ok());
}

// A ws or grpc link that asks for TLS gets it: without it the user id and all traffic would
// cross the network in the clear. The certificate is checked against the link's name even when
// the kill switch pins the address dialled.
TEST(ConfigDocument, WsAndGrpcLinksAskingForTlsGetIt) {
  const nlohmann::json tls = {{"enabled", true}, {"server_name", "cdn.example.net"}};
  for (const Dialect dialect : kDialects) {
    for (const std::string transport : {"ws", "grpc"}) {
      ConnectParams params = request("vless", transport);
      params.tls_server_name = "cdn.example.net";
      params.pinned_address = "203.0.113.7";
      const auto doc = nlohmann::json::parse(document(params, dialect));
      const std::string where = transport + " " + dialect_name(dialect);
      EXPECT_EQ(doc["outbounds"][0]["tls"], tls) << where;
      EXPECT_EQ(doc["outbounds"][0]["server"], "203.0.113.7") << where;
      EXPECT_EQ(doc["outbounds"][0]["transport"]["type"], transport) << where;
    }
  }
  // Reality and WireGuard have handshakes of their own: the name would be dropped unseen.
  ConnectParams reality = request("vless", "reality");
  reality.tls_server_name = "cdn.example.net";
  ConnectParams wireguard = wireguard_request();
  wireguard.tls_server_name = "cdn.example.net";
  for (const ConnectParams& params : {reality, wireguard}) {
    const auto refused = build_config(params);
    ASSERT_FALSE(refused.ok()) << params.protocol;
    EXPECT_EQ(refused.error(), "tls_server_name needs transport ws or grpc");
  }
}

TEST(ConfigDocument, EscapesRequestTextsAndKeepsUnicode) {
  ConnectParams params = request("vless", "ws");
  params.server.host = "h\"o\\s\nt\x01 ü";
  const std::string text = document(params);
  EXPECT_NE(text.find(R"("server": "h\"o\\s\nt\u0001 ü",)"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::vpn
