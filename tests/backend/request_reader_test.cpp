#include <gtest/gtest.h>

#include <utility>

#include "common/json_tree.h"
#include "request_fixtures.h"
#include "vpn/request_reader.h"

namespace corvane::vpn {
namespace {

using namespace corvane::common;

using corvane::testing::params_json;
using corvane::testing::server_json;

Outcome<ConnectParams> read(const std::string& text) {
  auto tree = parse_json_tree(text);
  EXPECT_TRUE(tree.ok()) << text;
  if (!tree.ok()) {
    return Failure{"unparsable test input"};
  }
  return read_connect_params(tree.value());
}

std::string error_of(const std::string& text) {
  auto params = read(text);
  return params.ok() ? "<accepted>" : params.error();
}

TEST(RequestReader, ReadsEveryMemberOfTheObjectForm) {
  auto params = read(params_json(
      "vless", "ws", R"(,"preset_rules":[{"rule_type":"geoip","value":"RU","action":"direct"}])"));
  ASSERT_TRUE(params.ok()) << params.error();
  const ConnectParams& p = params.value();
  EXPECT_EQ(p.server.id, "n1");
  EXPECT_EQ(p.server.name, "NL-01");
  EXPECT_EQ(p.server.host, "nl1.example.net");
  EXPECT_EQ(p.server.port, 443);
  EXPECT_EQ(p.server.city, "Amsterdam");
  EXPECT_EQ(p.server.xray_short_id, "6ba85179e30d4fc2");
  EXPECT_EQ(p.server.wg_public_key, "wgPeerKey0000000000000000000000000000000000=");
  EXPECT_EQ(p.protocol, "vless");
  EXPECT_EQ(p.transport, "ws");
  ASSERT_TRUE(p.preset_rules.has_value());
  ASSERT_EQ(p.preset_rules->size(), 1u);
  EXPECT_EQ((*p.preset_rules)[0].rule_type, "geoip");
  EXPECT_EQ((*p.preset_rules)[0].value, "RU");
  EXPECT_EQ((*p.preset_rules)[0].action, "direct");
}

// The client's side of a WireGuard configuration: by name only, every member a string; absent or
// null means none.
TEST(RequestReader, ReadsTheWireGuardClientByNameOnly) {
  auto params = read(corvane::testing::wireguard_params_json());
  ASSERT_TRUE(params.ok()) << params.error();
  ASSERT_TRUE(params.value().wireguard.has_value());
  EXPECT_EQ(params.value().wireguard->private_key, corvane::testing::kWireGuardClientKey);
  EXPECT_EQ(params.value().wireguard->address, "10.66.3.7/32");
  EXPECT_FALSE(read(params_json()).value().wireguard.has_value());
  EXPECT_FALSE(read(params_json("vless", "", R"(,"wireguard":null)")).value().wireguard);

  const std::pair<std::string, std::string> refused[] = {
      {R"(,"wireguard":"key")", "invalid type: string \"key\", expected struct WireGuardClient"},
      {R"(,"wireguard":{"private_key":"k"})", "missing field `address`"},
      {R"(,"wireguard":{"private_key":1,"address":"a"})",
       "invalid type: integer `1`, expected a string"},
      {R"(,"wireguard":{"private_key":"k","address":"a"},"wireguard":null)",
       "duplicate field `wireguard`"},
  };
  for (const auto& [extra, expected] : refused) {
    EXPECT_EQ(error_of(params_json("wireguard", "udp", extra)), expected) << extra;
  }
  // The positional form keeps its four members.
  EXPECT_EQ(error_of("[" + server_json() + R"(,"wireguard","udp",null,{"private_key":"k"}])"),
            "invalid length 5, expected fewer elements in array");
}

TEST(RequestReader, AbsentNullAndEmptyRulesAllMeanNoRules) {
  for (const std::string extra : {"", R"(,"preset_rules":null)", R"(,"preset_rules":[])"}) {
    auto params = read(params_json("vless", "reality", extra));
    ASSERT_TRUE(params.ok()) << extra << ": " << params.error();
    EXPECT_TRUE(!params.value().preset_rules || params.value().preset_rules->empty()) << extra;
  }
}

TEST(RequestReader, IgnoresUnknownMembersAtEveryLevel) {
  std::string server = server_json();
  server.insert(1, R"("label":{"deep":[1,2,{"x":null}]},)");
  const std::string text =
      R"({"server":)" + server +
      R"(,"label":"Reality","protocol":"vless","transport":"",)"
      R"("preset_rules":[{"rule_type":"domain","note":5,"value":"a.b","action":"block"}]})";
  auto params = read(text);
  ASSERT_TRUE(params.ok()) << params.error();
  EXPECT_EQ(params.value().server.name, "NL-01");
  EXPECT_EQ((*params.value().preset_rules)[0].action, "block");
}

TEST(RequestReader, EmptyTextsAreCopiedUnchanged) {
  const std::string text =
      R"({"server":{"id":"","name":"","host":"h","port":0,"country":"","city":"","xray_uuid":"",)"
      R"("xray_public_key":"","xray_short_id":"","wg_public_key":""},"protocol":"","transport":""})";
  auto params = read(text);
  ASSERT_TRUE(params.ok()) << params.error();
  EXPECT_EQ(params.value().server.port, 0);
  EXPECT_EQ(params.value().server.name, "");
}

// What can never become a working tunnel is refused before any tunnel is touched for it.
TEST(RequestReader, RefusesAnEmptyHostAndANulInHostOrName) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("host":"")", R"(invalid value: string "", expected a server host)"},
      {R"("host":"a\u0000b")", R"(invalid value: string "a\0b", expected a text without NUL)"},
      {R"("host":"\u0000")", R"(invalid value: string "\0", expected a text without NUL)"},
      {R"("name":"NL\u0000-01")",
       R"(invalid value: string "NL\0-01", expected a text without NUL)"},
      {R"("host":5)", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [member, expected] : cases) {
    std::string server = server_json();
    const std::string key = member.substr(0, member.find(':') + 1);
    const auto at = server.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    const auto end = server.find(',', at);
    server.replace(at, end - at, member);
    EXPECT_EQ(error_of(R"({"server":)" + server + R"(,"protocol":"vless","transport":"ws"})"),
              expected)
        << member;
  }
  // A NUL elsewhere is not the reader's business: the id and city are only carried.
  std::string server = server_json("443", R"("n\u00001")");
  EXPECT_EQ(error_of(R"({"server":)" + server + R"(,"protocol":"vless","transport":"ws"})"),
            "<accepted>");
}

TEST(RequestReader, PortBounds) {
  struct Case {
    std::string port;
    std::string expected;
  };
  const Case cases[] = {
      {"65535", "<accepted>"},
      {"0", "<accepted>"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16"},
      {"443.0", "invalid type: floating point `443.0`, expected u16"},
      {"4.43e2", "invalid type: floating point `443.0`, expected u16"},
      {"1e300", "invalid type: floating point `1e300`, expected u16"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u16"},
      {"0.5", "invalid type: floating point `0.5`, expected u16"},
      {"-0.0", "invalid type: floating point `-0.0`, expected u16"},
      {"0.00001", "invalid type: floating point `0.00001`, expected u16"},
      {"0.000001", "invalid type: floating point `1e-6`, expected u16"},
      {"-1.5E-7", "invalid type: floating point `-1.5e-7`, expected u16"},
      {"0.0001", "invalid type: floating point `0.0001`, expected u16"},
      {"12345678901234567.0", "invalid type: floating point `1.2345678901234568e16`, expected u16"},
      {"\"443\"", "invalid type: string \"443\", expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
      {"null", "invalid type: null, expected u16"},
      {"[443]", "invalid type: sequence, expected u16"},
      {"{}", "invalid type: map, expected u16"},
  };
  for (const Case& c : cases) {
    const std::string text =
        R"({"server":)" + server_json(c.port) + R"(,"protocol":"vless","transport":"tcp"})";
    EXPECT_EQ(error_of(text), c.expected) << "port " << c.port;
  }
}

TEST(RequestReader, TextMembersTakeOnlyStrings) {
  struct Case {
    std::string id;
    std::string expected;
  };
  const Case cases[] = {
      {"\"5\"", "<accepted>"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"5.25", "invalid type: floating point `5.25`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected a string"},
      {"{\"a\":1}", "invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    const std::string text =
        R"({"server":)" + server_json("443", c.id) + R"(,"protocol":"vless","transport":"tcp"})";
    EXPECT_EQ(error_of(text), c.expected) << "id " << c.id;
  }
}

TEST(RequestReader, MissingDuplicateAndMisshapenRecords) {
  const std::string server = server_json();
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"server":)" + server + R"(,"protocol":"vless"})", "missing field `transport`"},
      {R"({"transport":"","protocol":"vless"})", "missing field `server`"},
      {R"({"server":{"id":"a"},"protocol":"vless","transport":""})", "missing field `name`"},
      {R"({"server":)" + server + R"(,"protocol":"vless","protocol":"vless","transport":""})",
       "duplicate field `protocol`"},
      {R"({"server":)" + server +
           R"(,"protocol":"vless","transport":"","preset_rules":null,"preset_rules":[]})",
       "duplicate field `preset_rules`"},
      {R"({"server":{"id":"a","id":"b"},"protocol":"vless","transport":""})",
       "duplicate field `id`"},
      {R"({"server":"NL-01","protocol":"vless","transport":""})",
       "invalid type: string \"NL-01\", expected struct ServerInfo"},
      {R"("params")", "invalid type: string \"params\", expected struct ConnectParams"},
      {R"(null)", "invalid type: null, expected struct ConnectParams"},
      {R"(7)", "invalid type: integer `7`, expected struct ConnectParams"},
      {R"({"server":)" + server + R"(,"protocol":"vless","transport":"","preset_rules":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"server":)" + server + R"(,"protocol":"vless","transport":"","preset_rules":[true]})",
       "invalid type: boolean `true`, expected struct RouteRule"},
      {R"({"server":)" + server +
           R"(,"protocol":"vless","transport":"","preset_rules":[{"rule_type":"geoip","value":"x"}]})",
       "missing field `action`"},
      {R"({"server":)" + server + R"(,"protocol":"say \"hi\"\n\t\\","transport":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"server":)" + server + R"(,"protocol":["say \"hi\"\n\t\\\u0001"],"transport":""})",
       "invalid type: sequence, expected a string"},
      {R"({"server":)" + server + R"(,"protocol":"v","transport":"\u0001\"é\\"})", "<accepted>"},
      {R"({"server":)" + server + R"(,"protocol":"v","transport":"x","server":5})",
       "duplicate field `server`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.text), c.expected) << c.text;
  }
}

TEST(RequestReader, QuotesFoundStringsLikeADebugPrint) {
  const std::string text = R"({"server":)" + server_json("\"a\\\"b\\\\c\\n\\u0001é\"") +
                           R"(,"protocol":"vless","transport":""})";
  EXPECT_EQ(error_of(text), "invalid type: string \"a\\\"b\\\\c\\n\\u{1}é\", expected u16");
}

// The resolver is written into the document's resolver address, so only an address literal
// is taken: a name, a URL, a port or a path would change what that address means.
TEST(RequestReader, TakesOnlyAnAddressAsTheResolver) {
  struct Case {
    std::string member;
    std::string expected;  // the resolver read, or the error
  };
  const Case cases[] = {
      {"", "<none>"},
      {R"(,"dns_server":null)", "<none>"},
      {R"(,"dns_server":"9.9.9.9")", "9.9.9.9"},
      {R"(,"dns_server":"2620:fe::fe")", "2620:fe::fe"},
      {R"(,"dns_server":"::ffff:1.2.3.4")", "::ffff:1.2.3.4"},
      {R"(,"dns_server":"dns.example")",
       "invalid value: string \"dns.example\", expected an IP address"},
      {R"(,"dns_server":"1.1.1.1/dns-query")",
       "invalid value: string \"1.1.1.1/dns-query\", expected an IP address"},
      {R"(,"dns_server":"1.1.1.1:53")",
       "invalid value: string \"1.1.1.1:53\", expected an IP address"},
      {R"(,"dns_server":"[::1]")", "invalid value: string \"[::1]\", expected an IP address"},
      {R"(,"dns_server":"")", "invalid value: string \"\", expected an IP address"},
      {R"(,"dns_server":9)", "invalid type: integer `9`, expected a string"},
  };
  for (const Case& c : cases) {
    auto params = read(params_json("vless", "ws", c.member));
    const std::string got = !params.ok()                ? params.error()
                            : params.value().dns_server ? *params.value().dns_server
                                                        : "<none>";
    EXPECT_EQ(got, c.expected) << c.member;
  }
  EXPECT_EQ(error_of(params_json("vless", "ws", R"(,"dns_server":"1.1.1.1","dns_server":null)")),
            "duplicate field `dns_server`");
}

// The TLS name goes into the handshake and the certificate check: it is a name or nothing.
TEST(RequestReader, TakesATlsServerNameOnlyAsANonEmptyText) {
  struct Case {
    std::string member;
    std::string expected;  // the name read, or the error
  };
  const Case cases[] = {
      {"", "<none>"},
      {R"(,"tls_server_name":null)", "<none>"},
      {R"(,"tls_server_name":"cdn.example.net")", "cdn.example.net"},
      {R"(,"tls_server_name":"")", "invalid value: string \"\", expected a server name"},
      {R"(,"tls_server_name":"a\u0000b")",
       "invalid value: string \"a\\0b\", expected a text without NUL"},
      {R"(,"tls_server_name":true)", "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    auto params = read(params_json("vless", "ws", c.member));
    const std::string got = !params.ok()                     ? params.error()
                            : params.value().tls_server_name ? *params.value().tls_server_name
                                                             : "<none>";
    EXPECT_EQ(got, c.expected) << c.member;
  }
}

TEST(RequestReader, PositionalForm) {
  const std::string server_array = R"(["n1","NL-01","h",443,"NL","Ams","uuid","pk","sid","wg"])";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"[" + server_array + R"(,"vless","ws",null])", "<accepted>"},
      {"[" + server_array + R"(,"vless","ws",[["geoip","RU","direct"]]])", "<accepted>"},
      {"[" + server_array + R"(,"vless","ws"])",
       "invalid length 3, expected struct ConnectParams with 4 elements"},
      {"[" + server_array + R"(,"vless","ws",null,1])",
       "invalid length 5, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ConnectParams with 4 elements"},
      {R"([["n1","NL-01"],"vless","ws",null])",
       "invalid length 2, expected struct ServerInfo with 10 elements"},
      {R"([[5],"vless","ws",null])", "invalid type: integer `5`, expected a string"},
      {"[" + server_array + R"(,"vless","ws",[["geoip","RU"]]])",
       "invalid length 2, expected struct RouteRule with 3 elements"},
      {"[" + server_array + R"(,"vless","ws",[["geoip","RU","direct","x"]]])",
       "invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.text), c.expected) << c.text;
  }

  auto params = read("[" + server_array + R"(,"vless","ws",[["geoip","RU","direct"]]])");
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params.value().server.port, 443);
  EXPECT_EQ(params.value().server.wg_public_key, "wg");
  EXPECT_EQ((*params.value().preset_rules)[0].action, "direct");
}

TEST(JsonTree, RefusesMalformedAndOverlyDeepText) {
  EXPECT_FALSE(parse_json_tree("{\"a\":").ok());
  EXPECT_FALSE(parse_json_tree("{} x").ok());
  EXPECT_FALSE(parse_json_tree("\"\xff\"").ok());
  using namespace std::string_literals;
  for (const std::string& text : {"{}\0x"s, "{}\0"s, "\0{}"s, "[1,\0 2]"s, "\"a\0b\""s}) {
    EXPECT_FALSE(parse_json_tree(text).ok()) << text.size();
  }
  EXPECT_EQ(parse_json_tree("{\"a\":1} \0{\"b\":2}"s).error(), "unexpected NUL byte at offset 8");
  EXPECT_TRUE(
      parse_json_tree(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')).ok());
  const std::string deep(100000, '[');
  EXPECT_FALSE(parse_json_tree(deep + std::string(100000, ']')).ok());
}

}  // namespace
}  // namespace corvane::vpn
