// Where the bridge script goes: the app's own pages get window.corvane, and with it the store
// snapshot and its token; a top-level page of any other origin, look-alikes included, gets
// nothing. The script is the Bridge's own, around the bridge.js the interface's build wrote.
// Real WebKit views under a display (the test command starts a private Xvfb).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/key_value_store.h"
#include "platform/linux/bridge_user_script.h"
#include "platform/linux/view_parts.h"
#include "platform/protector.h"
#include "temp_folder.h"

namespace {

using corvane::platform::gtk::new_bridge_user_script;

struct Wait {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool timed_out = false;
  std::string answer;
  Wait() = default;
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait() { g_main_loop_unref(loop); }

  void run() {
    const guint timer = g_timeout_add_seconds(
        30,
        [](gpointer data) {
          auto* self = static_cast<Wait*>(data);
          self->timed_out = true;
          g_main_loop_quit(self->loop);
          return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(loop);
    if (!timed_out) {
      g_source_remove(timer);
    }
  }
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) {
    g_main_loop_quit(static_cast<Wait*>(data)->loop);
  }
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<Wait*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    wait->answer = text;
    g_free(text);
    g_object_unref(value);
  } else {
    wait->answer = std::string("error: ") + error->message;
    g_error_free(error);
  }
  g_main_loop_quit(wait->loop);
}

// The bridge.js the program embeds, as the interface's build wrote it.
const std::string& built_bridge_js() {
  static const std::string text = [] {
    std::ifstream file(CORVANE_BRIDGE_JS, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  return text;
}

// A token no script text may break: a line separator, a closing tag, quotes.
const std::string kToken = "tok-scope-4711\u2028</script>\"'`";

// The page script as the program makes it, with kToken in the store.
std::string page_script(std::function<corvane::vpn::VpnStatus()> tunnel = {}) {
  const corvane::testing::TempFolder folder;
  const corvane::platform::Protector protector(folder.path());
  corvane::app::KeyValueStore store(folder.path() / "store.json", protector);
  EXPECT_EQ(store.set("vpn_token", kToken), "");
  corvane::app::Bridge bridge([](auto, auto, auto) { return false; }, store, built_bridge_js(),
                              std::move(tunnel));
  return bridge.page_script();
}

constexpr const char* kReadToken =
    "return typeof window.corvane === 'object' ? window.corvane.store.get('vpn_token') : 'none';";

// What `body` returns in the page at `uri` that ran `script` first.
std::string read_at(const char* uri, const std::string& script_text, const char* body) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // As in the program: the script talks to this handler (never called here).
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvane",
                                                                         nullptr);
  WebKitUserScript* script = new_bridge_user_script(script_text);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_ref_sink(view);
  g_object_unref(content);

  Wait loaded;
  const gulong handler =
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loaded);
  webkit_web_view_load_html(view, "<!doctype html><p>a page</p>", uri);
  loaded.run();
  g_signal_handler_disconnect(view, handler);

  Wait read;
  if (!loaded.timed_out) {
    webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_script_done, &read);
    read.run();
  }
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  return loaded.timed_out || read.timed_out ? "timed out" : read.answer;
}

class BridgeScope : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "no display to run WebKit on";
    }
  }
};

TEST_F(BridgeScope, OnlyTheAppsOwnPagesGetTheBridge) {
  ASSERT_FALSE(built_bridge_js().empty()) << "no " << CORVANE_BRIDGE_JS;
  struct Case {
    const char* uri;
    std::string seen;
  };
  const Case cases[] = {
      {"corvane://app/", kToken},      {"corvane://app/settings?tab=1", kToken},
      {"http://127.0.0.1/", "none"},   {"https://app/", "none"},
      {"corvane://app.evil/", "none"}, {"corvane://application/", "none"},
      {"about:blank", "none"},
  };
  const std::string script = page_script();
  for (const Case& c : cases) {
    EXPECT_EQ(read_at(c.uri, script, kReadToken), c.seen) << c.uri;
  }
}

// A page made while a tunnel runs starts from it; what changes by the second is left out, and
// names reach the page as they are, whatever they hold.
TEST_F(BridgeScope, ThePageStartsFromTheTunnelAsTheProgramHasIt) {
  corvane::vpn::VpnStatus running;
  running.state = corvane::vpn::VpnState::Connected;
  running.server = kToken;
  running.protocol = "VLESS";
  running.ip = "10.200.0.2";
  running.uptime_secs = 42;
  const char* read = "return JSON.stringify(window.corvane.tunnel);";
  EXPECT_EQ(read_at("corvane://app/", page_script([&] { return running; }), read),
            R"({"state":"connected","server":")" +
                std::string("tok-scope-4711\u2028</script>\\\"'`") +
                R"(","protocol":"VLESS","ip":null,"uptime_secs":null})");
  EXPECT_EQ(read_at("corvane://app/", page_script(), read), "null") << "nothing told, nothing read";
}

// Records what the program's view handed over, and answers at once.
class RecordingBridge final : public corvane::platform::BridgeHandler {
 public:
  std::string page_script() override { return {}; }
  void handle_message(std::string_view message, corvane::platform::BridgeReply reply) override {
    handled.push_back(message.size());
    reply(R"({"id":1,"ok":true,"value":"handled"})");
  }
  void refuse_too_large(std::string_view head, std::size_t length,
                        corvane::platform::BridgeReply reply) override {
    refused_head = std::string(head);
    refused_length = length;
    reply(R"({"id":2,"ok":false,"error":"refused"})");
  }
  std::vector<std::size_t> handled;
  std::string refused_head;
  std::size_t refused_length = 0;
};

// The program's own view: a message longer than any the bridge reads is refused from its
// length in the engine, before its text is copied out; shorter ones are handed over whole.
TEST_F(BridgeScope, TheProgramsViewRefusesAnOverlongMessageUncopied) {
  RecordingBridge bridge;
  corvane::platform::gtk::ViewSetup setup;
  setup.bridge = &bridge;
  setup.serve = [](std::string,
                   std::function<void(std::optional<corvane::platform::ServedFile>)> done) {
    done(corvane::platform::ServedFile{"text/html", "<!doctype html><p>app</p>"});
  };
  setup.post = [](std::function<void()> task) { task(); };
  WebKitWebView* view = corvane::platform::gtk::create_web_view(setup);
  g_object_ref_sink(view);
  Wait loaded;
  const gulong handler =
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loaded);
  corvane::platform::gtk::load_start_page(view, "index.html");

  loaded.run();
  g_signal_handler_disconnect(view, handler);
  ASSERT_FALSE(loaded.timed_out);

  const auto post = [&](std::size_t length) {
    Wait answered;
    const std::string script =
        "const text = '{\"id\":7,\"op\":\"invoke\",\"pad\":\"'.padEnd(" + std::to_string(length) +
        ", 'x');"
        "return await window.webkit.messageHandlers.corvane.postMessage(text);";
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done, &answered);
    answered.run();
    return answered.timed_out ? std::string("timed out") : answered.answer;
  };
  const std::size_t limit = corvane::platform::kMaxBridgeMessageBytes;
  EXPECT_EQ(post(limit), R"({"id":1,"ok":true,"value":"handled"})");
  EXPECT_EQ(bridge.handled, std::vector<std::size_t>{limit});
  EXPECT_EQ(post(limit + 1), R"({"id":2,"ok":false,"error":"refused"})");
  EXPECT_EQ(bridge.handled.size(), 1u) << "the overlong text was copied out and handed over";
  EXPECT_EQ(bridge.refused_length, limit + 1);
  EXPECT_EQ(bridge.refused_head.rfind(R"({"id":7,"op":"invoke",)", 0), 0u) << bridge.refused_head;
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

}  // namespace
