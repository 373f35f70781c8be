// What crosses the service's socket: requests read strictly, answers and events written, and a
// tunnel request that survives the trip to the service unchanged.
#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "request_fixtures.h"
#include "service/messages.h"
#include "vpn/request_reader.h"
#include "vpn/request_writer.h"

namespace corvane::service {
namespace {

TEST(ServiceMessages, ReadsRequests) {
  struct Case {
    std::string text;
    std::uint64_t id;
    std::string command;
    std::string args;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"command":"vpn_status"})", 1, "vpn_status", "{}"},
      {R"({"command":"vpn_ping","args":{"host":"a.b","port":443},"id":7})", 7, "vpn_ping",
       R"({"host":"a.b","port":443})"},
      // Arguments go on as written: the command's own reader judges them.
      {R"({"id":2,"command":"vpn_connect","args":{"x":1,"x":[true,null,-3,2.5,"\u00e9\n"]}})", 2,
       "vpn_connect", R"({"x":1,"x":[true,null,-3,2.5,"é\n"]})"},
      {R"({"id":3,"command":"x","args":"not an object"})", 3, "x", R"("not an object")"},
  };
  for (const Case& c : cases) {
    const auto request = read_request(c.text);
    ASSERT_TRUE(request.ok()) << c.text << ": " << request.error();
    EXPECT_EQ(request.value().id, c.id) << c.text;
    EXPECT_EQ(request.value().command, c.command) << c.text;
    EXPECT_EQ(request.value().args_json, c.args) << c.text;
  }
}

TEST(ServiceMessages, RefusesWhatIsNoRequest) {
  const std::vector<std::string> texts = {
      "",
      "{",
      "[]",
      "null",
      R"("vpn_status")",
      R"({"command":"vpn_status"})",         // no id
      R"({"id":0,"command":"vpn_status"})",  // ids are positive
      R"({"id":-1,"command":"vpn_status"})",
      R"({"id":1.5,"command":"vpn_status"})",
      R"({"id":"1","command":"vpn_status"})",
      R"({"id":1,"command":3})",
      R"({"id":1})",
      R"({"id":1,"id":2,"command":"vpn_status"})",  // which one was meant?
      R"({"id":1,"command":"vpn_status"} trailing)",
      std::string(R"({"id":1,"command":"vpn_status","args":)") + std::string(200, '[') +
          std::string(200, ']') + "}",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(read_request(text).ok()) << text;
  }
}

TEST(ServiceMessages, AnswersAndEventsReadBackAsWritten) {
  const auto answer = read_incoming(answer_json(9, false, commands::json_string("no \"way\"")));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().kind, Incoming::Kind::Answer);
  EXPECT_EQ(answer.value().id, 9u);
  EXPECT_FALSE(answer.value().ok);
  EXPECT_EQ(answer.value().value_json, R"("no \"way\"")");

  EXPECT_EQ(refusal_json("go away"), R"({"id":0,"ok":false,"value":"go away"})");

  vpn::VpnStatus status;
  status.state = vpn::VpnState::Reconnecting;
  status.server = "NL-01";
  status.protocol = "vless";
  status.attempt = 3;
  status.waiting_for_network = true;
  status.kill_switch_engaged = true;
  const std::string event = event_json(status);
  EXPECT_EQ(event.rfind(R"({"event":"tunnel","status":{"state":"reconnecting")", 0), 0u) << event;
  const auto read = read_incoming(event);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().kind, Incoming::Kind::Event);
  EXPECT_EQ(vpn::status_json(read.value().status), vpn::status_json(status));

  for (const char* bad : {"{}", R"({"event":"other","status":{}})", R"({"id":1,"ok":true})",
                          R"({"event":"tunnel","status":{"state":"sideways"}})"}) {
    EXPECT_FALSE(read_incoming(bad).ok()) << bad;
  }
}

TEST(ServiceMessages, AStatusRecordReadsBackWhole) {
  std::vector<vpn::VpnStatus> records(4);
  records[1].state = vpn::VpnState::Connected;
  records[1].server = "DE-02";
  records[1].protocol = "wireguard";
  records[1].uptime_secs = 12;
  records[2].state = vpn::VpnState::Blocked;
  records[2].cause = vpn::BlockCause::Leftover;
  records[2].kill_switch_engaged = true;
  records[3].state = vpn::VpnState::Error;
  records[3].service_missing = true;
  for (const auto& record : records) {
    const auto read = vpn::read_status_json(vpn::status_json(record));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(vpn::status_json(read.value()), vpn::status_json(record));
  }
  EXPECT_EQ(vpn::status_json(records[3]),
            R"({"state":"error","server":null,"protocol":null,"ip":null,"uptime_secs":null,)"
            R"("service_missing":true})");
}

// The window writes the request it read back out for the service, which reads it again.
TEST(ServiceMessages, ATunnelRequestCrossesToTheServiceUnchanged) {
  const std::vector<std::string> params = {
      testing::params_json(),
      testing::params_json(
          "vless", "reality",
          R"(,"preset_rules":[{"rule_type":"domain","value":"a.b","action":"direct"}])"
          R"(,"dns_server":"9.9.9.9")"),
      testing::params_json("vless", "ws", R"(,"tls_server_name":"cdn.example.net")"),
      testing::wireguard_params_json(),
  };
  for (const std::string& text : params) {
    auto original = commands::parse_arguments(text);
    ASSERT_TRUE(original.ok());
    auto request = vpn::read_connect_params(original.value());
    ASSERT_TRUE(request.ok()) << request.error();
    const std::string written = vpn::connect_arguments_json({request.value(), true});
    auto arguments = commands::parse_arguments(written);
    ASSERT_TRUE(arguments.ok()) << written;
    auto again = vpn::read_connect_params(*commands::find_argument(arguments.value(), "params"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(vpn::connect_arguments_json({again.value(), true}), written);
    EXPECT_EQ(again.value().server.port, request.value().server.port);
    EXPECT_EQ(again.value().wireguard.has_value(), request.value().wireguard.has_value());
    EXPECT_EQ(again.value().preset_rules.has_value(), request.value().preset_rules.has_value());
    EXPECT_EQ(again.value().tls_server_name, request.value().tls_server_name);
    EXPECT_EQ(commands::find_argument(arguments.value(), "kill_switch")->boolean, true);
  }
}

}  // namespace
}  // namespace corvane::service
