// The WebView2 page's origin and the envelopes of its bridge messages. Pure, so it runs on
// every system; the Windows host uses exactly these to decide what it serves and answers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/windows/webview2/bridge_messages.h"
#include "platform/windows/webview2/page_origin.h"

namespace {

namespace wv = corvane::platform::windows::webview2;

TEST(WebView2Page, OnlyOurOriginIsThePage) {
  struct Case {
    const char* uri;
    bool page;
    const char* path;
  };
  const Case cases[] = {
      {"https://app.corvane.invalid", true, ""},
      {"https://app.corvane.invalid/", true, ""},
      {"https://app.corvane.invalid/index.html", true, "index.html"},
      {"https://app.corvane.invalid/assets/app.js?v=2#top", true, "assets/app.js"},
      {"https://app.corvane.invalid//login", true, "login"},
      {"https://app.corvane.invalid?x", true, ""},
      {"https://app.corvane.invalid.evil.example/", false, nullptr},
      {"https://app.corvane.invalid:8443/", false, nullptr},
      {"https://app.corvane.invalidx/", false, nullptr},
      {"http://app.corvane.invalid/", false, nullptr},
      {"https://example.com/", false, nullptr},
      {"about:blank", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wv::is_page_uri(c.uri), c.page) << c.uri;
    if (c.page) {
      EXPECT_EQ(wv::page_path(c.uri), c.path) << c.uri;
    }
  }
}

TEST(WebView2Page, ReadsIdAndOperationOfPageMessages) {
  std::optional<wv::PageMessage> invoke =
      wv::read_page_message(R"({"op":"invoke","command":"vpn_status","args":{},"id":7})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->id, 7);
  EXPECT_EQ(invoke->op, "invoke");

  for (const char* unanswerable : {
           R"({"op":"invoke"})",           // no id
           R"({"op":"invoke","id":"7"})",  // id not a number
           R"({"op":"invoke","id":1.5})",  // id not an integer
           R"({"id":3})",                  // no op
           R"({"id":3,"op":4})",           // op not a string
           R"([1,2])",
           R"("text")",
           "not json",
       }) {
    EXPECT_FALSE(wv::read_page_message(unanswerable)) << unanswerable;
  }
}

TEST(WebView2Page, RepliesNameTheMessageTheyAnswer) {
  struct Case {
    const char* name;
    bool ok;
    const char* result;
    const char* expected;
  };
  const Case cases[] = {
      {"a value", true, R"({"state":"idle"})", R"({"id":42,"ok":true,"value":{"state":"idle"}})"},
      {"null", true, "null", R"({"id":42,"ok":true,"value":null})"},
      {"an error", false, R"("unknown command: x")",
       R"({"id":42,"ok":false,"error":"unknown command: x"})"},
      {"an answer that is not JSON", true, "oops", R"({"id":42,"ok":false,"error":"oops"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wv::reply_json(42, c.ok, c.result), c.expected) << c.name;
  }
}

TEST(WebView2Page, BridgeScriptCarriesTheStoreSnapshot) {
  const std::string script = wv::bridge_script(R"({"lang":"de"})");
  EXPECT_NE(script.find(R"(Object.entries({"lang":"de"}))"), std::string::npos);
  EXPECT_NE(script.find("window.chrome.webview"), std::string::npos);
}

}  // namespace

#ifndef _WIN32
#include <cstdio>
#include <fstream>

namespace {

// The page side for real: the script runs in node against a stand-in window.chrome.webview.
TEST(WebView2Page, BridgeScriptMatchesRepliesToCallsById) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::string path = ::testing::TempDir() + "corvane_webview2_bridge.js";
  std::ofstream(path) << wv::bridge_script(R"({"lang":"de","theme":"dark"})");
  // The tray's requests as the host posts them, then look-alikes the page must not act on: an
  // unknown word, and a reply (it has an id) that happens to carry the field.
  std::string messages;
  for (const std::string& message :
       {wv::page_action_json(corvane::platform::PageAction::connect),
        wv::page_action_json(corvane::platform::PageAction::disconnect),
        std::string(R"({"tray":"format-disk"})"), std::string(R"({"id":77,"tray":"connect"})")}) {
    messages += " '" + message + "'";
  }
  const std::string command =
      std::string("node ") + CORVANE_WEBVIEW2_HARNESS + " " + path + messages + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    output += buffer;
  }
  pclose(pipe);
  const auto seen = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << output;
  const auto& posted = seen["posted"];
  ASSERT_EQ(posted.size(), 4U) << output;
  EXPECT_EQ(posted[0],
            nlohmann::json::parse(R"({"op":"invoke","command":"vpn_status","args":{},"id":1})"));
  EXPECT_EQ(posted[1],
            nlohmann::json::parse(R"({"op":"invoke","command":"nope","args":{"a":1},"id":2})"));
  EXPECT_EQ(posted[2],
            nlohmann::json::parse(R"({"op":"store.set","key":"lang","value":"fr","id":3})"));
  EXPECT_EQ(posted[3], nlohmann::json::parse(R"({"op":"store.remove","key":"theme","id":4})"));
  EXPECT_EQ(seen["value"], nlohmann::json::parse(R"({"state":"idle"})"));
  EXPECT_EQ(seen["error"], "unknown command: nope");
  EXPECT_EQ(seen["lang"], "fr");  // the write is seen at once by the page
  EXPECT_TRUE(seen["theme"].is_null());
  EXPECT_EQ(seen["frozen"], true);
  EXPECT_EQ(seen["events"], nlohmann::json::parse(R"([{"type":"corvane:tray","detail":"connect"},
                                                      {"type":"corvane:tray","detail":"disconnect"}])"))
      << output;
  EXPECT_EQ(seen["answered"], 0) << "a tray request is not a call: nothing goes back";
}

}  // namespace
#endif
