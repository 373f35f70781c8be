#include "commands/ping_request.h"

#include <gtest/gtest.h>

#include "commands/arguments.h"

namespace corvane::commands {
namespace {

common::Outcome<PingRequest> read(const std::string& json) {
  auto tree = parse_arguments(json);
  EXPECT_TRUE(tree.ok()) << json;
  return read_ping_request(tree.value());
}

TEST(PingRequestTest, ReadsTargetsAndTimeout) {
  auto request = read(
      R"({"targets":[{"host":"203.0.113.7","port":443},{"host":"node.example","port":1,"x":0}],)"
      R"("timeout_ms":10000})");
  ASSERT_TRUE(request.ok()) << request.error();
  ASSERT_EQ(request.value().targets.size(), 2u);
  EXPECT_EQ(request.value().targets[0].host, "203.0.113.7");
  EXPECT_EQ(request.value().targets[0].port, 443);
  EXPECT_EQ(request.value().targets[1].host, "node.example");
  EXPECT_EQ(request.value().targets[1].port, 1);
  EXPECT_EQ(request.value().timeout.count(), 10000);
}

TEST(PingRequestTest, TimeoutDefaultsWhenAbsentOrNull) {
  for (const char* json : {R"({"targets":[]})", R"({"targets":[],"timeout_ms":null})"}) {
    auto request = read(json);
    ASSERT_TRUE(request.ok()) << json;
    EXPECT_EQ(request.value().timeout, kDefaultPingTimeout) << json;
    EXPECT_TRUE(request.value().targets.empty());
  }
}

std::string targets_json(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) items += std::string(i ? "," : "") + R"({"host":"h","port":9})";
  return R"({"targets":[)" + items + "]}";
}

TEST(PingRequestTest, SixtyFourTargetsAreTheMost) {
  auto at_most = read(targets_json(64));
  ASSERT_TRUE(at_most.ok()) << at_most.error();
  EXPECT_EQ(at_most.value().targets.size(), 64u);
  auto over = read(targets_json(65));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "invalid args `targets` for command `vpn_ping`: invalid length 65, expected at most "
            "64 targets");
}

TEST(PingRequestTest, RefusedRequests) {
  const std::string targets = "invalid args `targets` for command `vpn_ping`: ";
  const std::string timeout = "invalid args `timeout_ms` for command `vpn_ping`: ";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", targets + "command vpn_ping missing required key targets"},
      {R"({"targets":null})", targets + "invalid type: null, expected a sequence"},
      {R"({"targets":{"host":"a","port":1}})", targets + "invalid type: map, expected a sequence"},
      {R"({"targets":["a:1"]})",
       targets + R"(target 0: invalid type: string "a:1", expected a map with `host` and `port`)"},
      {R"({"targets":[{"host":"a","port":1},{"port":1}]})",
       targets + "target 1: missing field `host`"},
      {R"({"targets":[{"host":"a"}]})", targets + "target 0: missing field `port`"},
      {R"({"targets":[{"host":"","port":1}]})",
       targets + R"(target 0: invalid value: string "", expected a host name or address)"},
      {R"({"targets":[{"host":"a\u0000b","port":1}]})",
       targets + R"(target 0: invalid value: string "a\0b", expected a host name or address)"},
      {R"({"targets":[{"host":"a","port":0}]})",
       targets + "target 0: invalid value: integer `0`, expected a port from 1 to 65535"},
      {R"({"targets":[{"host":"a","port":65536}]})",
       targets + "target 0: invalid value: integer `65536`, expected a port from 1 to 65535"},
      {R"({"targets":[{"host":"a","port":-1}]})",
       targets + "target 0: invalid value: integer `-1`, expected a port from 1 to 65535"},
      {R"({"targets":[{"host":"a","port":443.0}]})",
       targets + "target 0: invalid type: floating point `443.0`, expected a port from 1 to 65535"},
      {R"({"targets":[{"host":"a","port":"443"}]})",
       targets + R"(target 0: invalid type: string "443", expected a port from 1 to 65535)"},
      {R"({"targets":[],"timeout_ms":0})",
       timeout + "invalid value: integer `0`, expected milliseconds from 1 to 10000"},
      {R"({"targets":[],"timeout_ms":10001})",
       timeout + "invalid value: integer `10001`, expected milliseconds from 1 to 10000"},
      {R"({"targets":[],"timeout_ms":"2000"})",
       timeout + R"(invalid type: string "2000", expected milliseconds from 1 to 10000)"},
  };
  for (const auto& [json, error] : cases) {
    auto request = read(json);
    ASSERT_FALSE(request.ok()) << json;
    EXPECT_EQ(request.error(), error) << json;
  }
  std::string long_host(256, 'a');
  auto too_long = read(R"({"targets":[{"host":")" + long_host + R"(","port":1}]})");
  EXPECT_FALSE(too_long.ok());
  EXPECT_TRUE(read(R"({"targets":[{"host":")" + long_host.substr(1) + R"(","port":1}]})").ok());
}

TEST(PingRequestTest, AnswerKeepsTheOrderAndWritesNullForNothingMeasured) {
  const std::vector<platform::ProbeTarget> targets = {
      {"node.example", 443}, {"203.0.113.7", 8443}, {"nowhere.invalid", 1}};
  const std::vector<platform::ProbeResult> results = {
      {"198.51.100.4", 12}, {"203.0.113.7", std::nullopt}, {std::nullopt, std::nullopt}};
  EXPECT_EQ(ping_answer_json(targets, results),
            R"([{"host":"node.example","port":443,"address":"198.51.100.4","ms":12},)"
            R"({"host":"203.0.113.7","port":8443,"address":"203.0.113.7","ms":null},)"
            R"({"host":"nowhere.invalid","port":1,"address":null,"ms":null}])");
  EXPECT_EQ(ping_answer_json({}, {}), "[]");
}

}  // namespace
}  // namespace corvane::commands
