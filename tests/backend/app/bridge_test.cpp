// Bridge messages: commands reach the dispatcher, unknown ones are refused by the host, store
// writes land in the store, window messages reach the main window, malformed messages are
// answered with an error.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bridge.h"
#include "fake_host.h"
#include "temp_folder.h"

namespace corvane {
namespace {

struct Answer {
  bool called = false;
  bool ok = false;
  std::string json;
};

struct Dispatched {
  std::string name;
  std::string args;
};

class BridgeTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  platform::Protector protector{folder.path()};
  app::KeyValueStore store{folder.path() / "store.json", protector};
  std::vector<Dispatched> dispatched;
  app::Bridge bridge{
      [this](std::string_view name, std::string_view args, const platform::BridgeAnswer& answer) {
        if (name != "vpn_status" && name != "vpn_connect") {
          return false;
        }
        dispatched.push_back({std::string(name), std::string(args)});
        answer(true, R"("done")");
        return true;
      },
      store, "globalThis.seen = corvaneSnapshot;"};

  // The reply's answer, and the id it names in `id`.
  Answer send(const std::string& message, nlohmann::json* id = nullptr) {
    Answer result;
    bridge.handle_message(message, [&](std::string reply) {
      EXPECT_FALSE(result.called) << "answered twice";
      const auto parsed = nlohmann::json::parse(reply);
      const bool ok = parsed.at("ok").get<bool>();
      result = {true, ok, parsed.at(ok ? "value" : "error").dump()};
      if (id) {
        *id = parsed.at("id");
      }
    });
    EXPECT_TRUE(result.called) << message;
    return result;
  }
};

TEST_F(BridgeTest, CommandsGoToTheDispatcherWithTheirArguments) {
  auto answer = send(R"({"op":"invoke","command":"vpn_connect","args":{"params":{"a":1}}})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"("done")");
  answer = send(R"({"op":"invoke","command":"vpn_status"})");
  EXPECT_TRUE(answer.ok);
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(dispatched[0].args),
            nlohmann::json::parse(R"({"params":{"a":1}})"));
  EXPECT_EQ(dispatched[1].args, "{}");
}

TEST_F(BridgeTest, RepliesNameTheMessageTheyAnswer) {
  struct Case {
    const char* message;
    nlohmann::json id;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":7,"op":"invoke","command":"vpn_status"})", 7, true},
      {R"({"op":"invoke","command":"vpn_status","id":9007199254740991})", 9007199254740991, true},
      {R"({"id":8,"op":"store.set","key":"k","value":"v"})", 8, true},
      {R"({"id":9,"op":"invoke"})", 9, false},
      {R"({"op":"invoke","command":"vpn_status"})", nullptr, true},
      {R"({"id":"7","op":"invoke","command":"vpn_status"})", nullptr, true},
      {R"({"id":1.5,"op":"invoke","command":"vpn_status"})", nullptr, true},
      {"not json", nullptr, false},
  };
  for (const Case& c : cases) {
    nlohmann::json id = "unset";
    EXPECT_EQ(send(c.message, &id).ok, c.ok) << c.message;
    EXPECT_EQ(id, c.id) << c.message;
  }
}

TEST_F(BridgeTest, AnAnswerThatIsNotJsonReachesThePageAsAnErrorText) {
  app::Bridge plain{[](std::string_view, std::string_view, const platform::BridgeAnswer& answer) {
                      answer(true, "not json");
                      return true;
                    },
                    store, ""};
  std::string reply;
  plain.handle_message(R"({"id":3,"op":"invoke","command":"vpn_status"})",
                       [&reply](std::string text) { reply = std::move(text); });
  EXPECT_EQ(nlohmann::json::parse(reply),
            nlohmann::json::parse(R"({"id":3,"ok":false,"error":"not json"})"));
}

TEST_F(BridgeTest, UnknownCommandsAreRejectedWithTheHostsOwnText) {
  for (const std::string name : {"vpn_Status", "vpn_status ", "open_file", ""}) {
    const auto answer =
        send(nlohmann::json{{"op", "invoke"}, {"command", name}, {"args", {}}}.dump());
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(nlohmann::json::parse(answer.json), "unknown command: " + name);
  }
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeTest, StoreWritesReachTheStoreInOrder) {
  EXPECT_TRUE(send(R"({"op":"store.set","key":"vpn_token","value":"t1"})").ok);
  EXPECT_TRUE(send(R"({"op":"store.set","key":"vpn_token","value":"t2"})").ok);
  EXPECT_TRUE(send(R"({"op":"store.set","key":"vpn_last_server","value":"NL"})").ok);
  EXPECT_TRUE(send(R"({"op":"store.remove","key":"vpn_last_server"})").ok);
  EXPECT_EQ(store.values(), (std::map<std::string, std::string>{{"vpn_token", "t2"}}));
  EXPECT_NE(bridge.page_script().find(R"({"vpn_token":"t2"})"), std::string::npos)
      << "pages loaded from now on see the writes";
}

TEST_F(BridgeTest, WindowMessagesActOnTheMainWindowOnceAHostIsAttached) {
  auto answer = send(R"({"op":"drag"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(nlohmann::json::parse(answer.json), "no window");

  testing::FakeHost host;
  host.window.visible = false;
  bridge.attach(host);
  EXPECT_TRUE(send(R"({"op":"drag"})").ok);
  EXPECT_TRUE(send(R"({"op":"show"})").ok);
  EXPECT_EQ(host.window.calls, (std::vector<std::string>{"drag", "show", "focus"}));
  EXPECT_EQ(host.window.is_visible(), true);

  // A drag without a button down moves nothing, and the page has nothing to do about it.
  host.window.fail_operations = true;
  EXPECT_TRUE(send(R"({"op":"drag"})").ok);

  host.has_window = false;
  answer = send(R"({"op":"show"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(nlohmann::json::parse(answer.json), "no window");
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredWithAnError) {
  const std::string messages[] = {
      "not json",
      "[1,2]",
      R"({"command":"vpn_status"})",
      R"({"op":"invoke"})",
      R"({"op":"invoke","command":5})",
      R"({"op":"store.set","key":"k"})",
      R"({"op":"store.set","key":"k","value":3})",
      R"({"op":"store.clear","key":"k"})",
      R"({"op":"store.remove"})",
  };
  for (const auto& message : messages) {
    const auto answer = send(message);
    EXPECT_FALSE(answer.ok) << message;
    EXPECT_EQ(nlohmann::json::parse(answer.json), "malformed bridge message") << message;
  }
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(store.values().empty());
}

// The text is refused before it is parsed, so a huge message from the page costs no tree.
TEST_F(BridgeTest, OversizedMessagesAreRefusedBeforeParsing) {
  const std::string filler(std::size_t{2} * 1024 * 1024, '1');
  nlohmann::json id;
  const auto refused =
      send(R"({"id":12,"op":"invoke","command":"vpn_status","args":{"n":[)" + filler + "]}}", &id);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(id, 12) << "the page's id is still named, so its call does not wait for ever";
  EXPECT_EQ(nlohmann::json::parse(refused.json)
                .get<std::string>()
                .rfind("bridge message is too large: ", 0),
            0u)
      << refused.json;
  const auto store_write =
      send(R"({"op":"store.set","key":"k","value":")" + std::string(filler.size(), 'v') + "\"}");
  EXPECT_FALSE(store_write.ok);
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(store.values().empty());
  // Ordinary messages still pass.
  EXPECT_TRUE(send(R"({"op":"invoke","command":"vpn_status","args":{}})").ok);
}

// Arrays `levels` deep around a number.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// A tree deep enough to exhaust the stack of anything that walks it recursively is refused from
// its text, before any tree is built or written back out.
TEST_F(BridgeTest, DeeplyNestedMessagesAreRefusedBeforeAnythingWalksThem) {
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"arguments 100,000 deep",
       R"({"id":17,"op":"invoke","command":"vpn_status","args":{"a":)" + nested(100000) + "}}"},
      {"arguments one level too deep",
       R"({"id":17,"op":"invoke","command":"vpn_status","args":{"a":)" + nested(64) + "}}"},
      {"a store write", R"({"id":17,"op":"store.set","key":"k","value":)" + nested(100000) + "}"},
      {"an unknown member",
       R"({"id":17,"op":"invoke","command":"vpn_status","x":)" + nested(500000) + "}"},
      {"never closed", R"({"id":17,"op":"invoke","args":)" + std::string(200000, '{')},
  };
  for (const auto& c : cases) {
    nlohmann::json id;
    const auto refused = send(c.message, &id);
    EXPECT_FALSE(refused.ok) << c.name;
    EXPECT_EQ(id, 17) << c.name;
    EXPECT_EQ(nlohmann::json::parse(refused.json), "bridge message nests deeper than 65 levels")
        << c.name;
  }
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(store.values().empty());
}

TEST_F(BridgeTest, NestingTheCommandsAllowIsPassedOnAndBracketsInTextsDoNotCount) {
  const std::string deepest =
      R"({"op":"invoke","command":"vpn_status","args":{"a":)" + nested(63) + "}}";
  const std::string bracketed_text = R"({"op":"invoke","command":"vpn_status","args":{"a":")" +
                                     std::string(1000, '[') + R"(\"{{"}})";
  EXPECT_TRUE(send(deepest).ok);
  EXPECT_TRUE(send(bracketed_text).ok);
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].args, R"({"a":)" + nested(63) + "}");
  EXPECT_EQ(nlohmann::json::parse(dispatched[1].args)["a"], std::string(1000, '[') + "\"{{");
}

// A web view refuses a text it has not copied; the refusal still names the message's id.
TEST_F(BridgeTest, AnUncopiedMessageIsRefusedWithItsId) {
  std::string reply;
  bridge.refuse_too_large(R"({"id":41,"op":"invoke","comm)", 70000000,
                          [&](std::string text) { reply = std::move(text); });
  const auto parsed = nlohmann::json::parse(reply);
  EXPECT_EQ(parsed["id"], 41);
  EXPECT_EQ(parsed["ok"], false);
  EXPECT_EQ(
      parsed["error"].get<std::string>().rfind("bridge message is too large: 70000000 bytes", 0),
      0u)
      << reply;
}

}  // namespace
}  // namespace corvane
