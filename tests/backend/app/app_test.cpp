// The whole frame against a fake host and the stand-in tunnel program: a connect from the page
// turns the tray's status line truthful, and quitting from the tray destroys the manager, which
// stops the tunnel program.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.h"
#include "fake_host.h"
#include "temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

const char* const kConnect =
    R"({"op":"invoke","command":"vpn_connect","args":{"params":{"server":{"id":"n1","name":"NL-01",)"
    R"("host":"nl1.example.net","port":443,"country":"Netherlands","city":"Amsterdam",)"
    R"("xray_uuid":"0b5e7c3a-1111-4222-8333-944455556666",)"
    R"("xray_public_key":"K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde",)"
    R"("xray_short_id":"6ba85179e30d4fc2","wg_public_key":"wgPeerKey0000000000000000000000000000000000="},)"
    R"("protocol":"vless","transport":"reality"}}})";

// Live children of this process whose program is the stand-in.
std::vector<int> tunnel_children() {
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    return pids;
  }
  while (dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) {
      continue;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(sing-box)") == std::string::npos) {
      continue;
    }
    char state = 0;
    int parent = 0;
    std::istringstream(line.substr(close + 2)) >> state >> parent;
    if (parent == ::getpid() && state != 'Z') {
      pids.push_back(pid);
    }
  }
  ::closedir(proc);
  return pids;
}

// Runs the setup, then a scripted session, like the real loop would between events.
class ScriptedRunner : public platform::HostRunner {
 public:
  testing::FakeHost host;
  std::function<void(testing::FakeHost&, const platform::AppCallbacks&)> script;
  platform::WindowSettings window;

  int run(const platform::WindowSettings& settings, const platform::AppCallbacks& callbacks,
          std::string& fatal_error) override {
    window = settings;
    if (auto error = callbacks.setup(host)) {
      fatal_error = *error;
      return 1;
    }
    script(host, callbacks);
    return host.quit_code.value_or(-1);
  }
};

// Delivers posted main-thread work until `done` holds or time runs out.
template <class Done>
bool pump_until(testing::FakeHost& host, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    host.run_posted();
    std::this_thread::sleep_for(5ms);
  }
  host.run_posted();
  return done();
}

std::string status_line(const testing::FakeHost& host) {
  return host.tray ? host.tray->config.entries.front().text : "";
}

// Whether the tray has shown `line` at some point (a reconnect can be over between two looks).
bool status_line_shown(const testing::FakeHost& host, const std::string& line) {
  if (!host.tray) return false;
  const auto& lines = host.tray->status_lines;
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Which of "Connect" and "Disconnect" can be chosen right now.
std::pair<bool, bool> connect_disconnect_enabled(const testing::FakeHost& host) {
  return {host.tray->config.entries[2].enabled, host.tray->config.entries[3].enabled};
}

TEST(App, ConnectShowsInTheTrayAndQuitFromTheTrayStopsTheTunnel) {
  testing::TempFolder folder;
  platform::Protector protector(folder.path());
  app::KeyValueStore store(folder.path() / "store.json", protector);
  auto manager =
      std::make_unique<vpn::SingBoxManager>(CORVANE_STANDIN_PATH, folder.path(), 20s, 2s);
  const auto config = manager->config_path();
  ScriptedRunner runner;
  std::optional<std::pair<bool, std::string>> answer;
  std::mutex answer_mutex;
  runner.script = [&](testing::FakeHost& host, const platform::AppCallbacks& callbacks) {
    EXPECT_EQ(status_line(host), "Status: Disconnected");
    EXPECT_EQ(connect_disconnect_enabled(host), std::make_pair(true, false));
    callbacks.bridge->handle_message(kConnect, [&](std::string reply) {
      const auto parsed = nlohmann::json::parse(reply);
      const bool ok = parsed.at("ok").get<bool>();
      std::lock_guard lock(answer_mutex);
      answer.emplace(ok, parsed.at(ok ? "value" : "error").dump());
    });
    ASSERT_TRUE(pump_until(host, [&] {
      std::lock_guard lock(answer_mutex);
      return answer.has_value() && status_line(host) == "Status: Connected";
    })) << status_line(host);
    EXPECT_EQ(*answer, std::make_pair(true, std::string(R"("Connected to NL-01")")));
    EXPECT_EQ(connect_disconnect_enabled(host), std::make_pair(false, true));
    // A connect the user asked for is seen in the window; it is not announced.
    EXPECT_EQ(host.tray->notices, std::vector<std::string>{});
    EXPECT_EQ(tunnel_children().size(), 1u);
    // The tray's quit is the only way out; it asks the loop to end with 0.
    host.tray->config.on_menu("quit");
  };
  std::string fatal;
  const int code = app::run_app(runner, std::move(manager), store, {}, fatal);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fatal, "");
  EXPECT_TRUE(tunnel_children().empty());
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_EQ(runner.window.app_id, "net.corvane.app");
  EXPECT_EQ(runner.window.label, "main");
  EXPECT_EQ(runner.window.title, "Corvane");
  EXPECT_EQ(runner.window.width, 320);
  EXPECT_EQ(runner.window.height, 580);
  EXPECT_FALSE(runner.window.resizable);
  EXPECT_FALSE(runner.window.decorated);
}

// The states the page was told, in order.
std::vector<std::string> page_states(const testing::FakeHost& host) {
  std::vector<std::string> states;
  for (const auto& message : host.page_messages) {
    const std::string key = R"({"tunnel":{"state":")";
    if (message.rfind(key, 0) == 0) {
      states.push_back(message.substr(key.size(), message.find('"', key.size()) - key.size()));
    }
  }
  return states;
}

// A tunnel program that ends by itself is started again with the same request, and the tray and
// the page hear each step without anyone asking.
TEST(App, ATunnelThatEndsByItselfIsBroughtBack) {
  testing::TempFolder folder;
  platform::Protector protector(folder.path());
  app::KeyValueStore store(folder.path() / "store.json", protector);
  auto manager =
      std::make_unique<vpn::SingBoxManager>(CORVANE_STANDIN_PATH, folder.path(), 20s, 2s);
  ::setenv("CORVANE_STANDIN_EXIT_AFTER_MS", "900", 1);
  ScriptedRunner runner;
  std::atomic<bool> answered{false};
  std::vector<std::string> states;
  std::pair<bool, bool> while_back{};
  runner.script = [&](testing::FakeHost& host, const platform::AppCallbacks& callbacks) {
    callbacks.bridge->handle_message(kConnect, [&](std::string) { answered = true; });
    ASSERT_TRUE(pump_until(host, [&] { return status_line(host) == "Status: Connected"; }));
    // Only the first tunnel program ends by itself: the one started again stays.
    ::unsetenv("CORVANE_STANDIN_EXIT_AFTER_MS");
    ASSERT_TRUE(pump_until(host, [&] {
      return status_line_shown(host, "Status: Reconnecting (attempt 1)");
    })) << status_line(host);
    while_back = connect_disconnect_enabled(host);
    ASSERT_TRUE(pump_until(host, [&] {
      const auto heard = page_states(host);
      return std::count(heard.begin(), heard.end(), "connected") >= 2;
    }));
    states = page_states(host);
    host.tray->config.on_menu("quit");
  };
  std::string fatal;
  const int code = app::run_app(runner, std::move(manager), store, {}, fatal);
  ::unsetenv("CORVANE_STANDIN_EXIT_AFTER_MS");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(answered);
  EXPECT_EQ(while_back, std::make_pair(false, true));
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 4),
            (std::vector<std::string>{"connecting", "connected", "reconnecting", "connected"}));
}

// The page's words reach the tray at once, and a tunnel that ends by itself is announced in them
// (its loss, then its return) while notifications are on, and not at all once they are off.
TEST(App, ALostTunnelIsAnnouncedInThePagesLanguageUnlessNotificationsAreOff) {
  for (const bool wanted : {true, false}) {
    testing::TempFolder folder;
    platform::Protector protector(folder.path());
    app::KeyValueStore store(folder.path() / "store.json", protector);
    auto manager =
        std::make_unique<vpn::SingBoxManager>(CORVANE_STANDIN_PATH, folder.path(), 200ms, 2s);
    ::setenv("CORVANE_STANDIN_EXIT_AFTER_MS", "900", 1);
    ScriptedRunner runner;
    std::vector<std::string> notices;
    runner.script = [&](testing::FakeHost& host, const platform::AppCallbacks& callbacks) {
      const nlohmann::json texts = {
          {"op", "invoke"},
          {"command", "app_texts"},
          {"args",
           {{"texts",
             {{"tray.status_disconnected", "Статус: отключено"},
              {"tray.status_connected", "Статус: подключено"},
              {"tray.status_reconnecting_attempt", "Статус: переподключение (попытка {n})"},
              {"notify.lost_title", "Соединение потеряно"},
              {"notify.lost_body", "VPN-туннель оборвался."},
              {"notify.back_title", "Снова подключено"},
              {"notify.back_body", "VPN-туннель снова работает."}}},
            {"notifications", wanted}}}};
      callbacks.bridge->handle_message(texts.dump(), [](std::string) {});
      ASSERT_TRUE(pump_until(host, [&] { return status_line(host) == "Статус: отключено"; }));
      callbacks.bridge->handle_message(kConnect, [](std::string) {});
      ASSERT_TRUE(pump_until(host, [&] { return status_line(host) == "Статус: подключено"; }));
      // Only the first tunnel program ends by itself, so there is one loss to announce.
      ::unsetenv("CORVANE_STANDIN_EXIT_AFTER_MS");
      // The tunnel program ends by itself: the tunnel brings it back, in the page's words. The
      // notices are read once it is back: a reconnect can be over between two looks.
      ASSERT_TRUE(pump_until(host, [&] {
        const auto& lines = host.tray->status_lines;
        const auto lost =
            std::find(lines.begin(), lines.end(), "Статус: переподключение (попытка 1)");
        return lost != lines.end() &&
               std::find(lost, lines.end(), "Статус: подключено") != lines.end();
      }));
      notices = host.tray->notices;
      host.tray->config.on_menu("quit");
    };
    std::string fatal;
    EXPECT_EQ(app::run_app(runner, std::move(manager), store, {}, fatal), 0);
    ::unsetenv("CORVANE_STANDIN_EXIT_AFTER_MS");
    const std::vector<std::string> expected =
        wanted ? std::vector<std::string>{"Соединение потеряно|VPN-туннель оборвался.",
                                          "Снова подключено|VPN-туннель снова работает."}
               : std::vector<std::string>{};
    EXPECT_EQ(notices, expected) << wanted;
  }
}

TEST(App, FailingSetupIsAFatalStartUpError) {
  testing::TempFolder folder;
  platform::Protector protector(folder.path());
  app::KeyValueStore store(folder.path() / "store.json", protector);
  ScriptedRunner runner;
  runner.host.tray_fails = true;
  runner.script = [](testing::FakeHost&, const platform::AppCallbacks&) {
    ADD_FAILURE() << "the loop must not run after a failed setup";
  };
  std::string fatal;
  const int code = app::run_app(
      runner, std::make_unique<vpn::SingBoxManager>(CORVANE_STANDIN_PATH, folder.path()), store, {},
      fatal);
  EXPECT_NE(code, 0);
  EXPECT_EQ(fatal, "no tray for you");
}

// Quitting while a connect waits for its tunnel to start: the loop ends at once, the connect's
// late state reports find the tray gone and are dropped, and the tunnel it started is stopped.
// The tunnel never reports a start and the start-up limit outlasts any run, so the program can
// end only by the quit cutting the start-up short.
TEST(App, QuitWhileAConnectIsInItsStartUp) {
  ::setenv("CORVANE_STANDIN_READY_AFTER_MS", "3600000", 1);
  struct Unset {
    ~Unset() { ::unsetenv("CORVANE_STANDIN_READY_AFTER_MS"); }
  } unset;
  testing::TempFolder folder;
  platform::Protector protector(folder.path());
  app::KeyValueStore store(folder.path() / "store.json", protector);
  auto manager = std::make_unique<vpn::SingBoxManager>(CORVANE_STANDIN_PATH, folder.path(), 1h, 2s);
  const auto config = manager->config_path();
  ScriptedRunner runner;
  std::mutex answer_mutex;
  std::optional<nlohmann::json> answer;
  runner.script = [&](testing::FakeHost& host, const platform::AppCallbacks& callbacks) {
    callbacks.bridge->handle_message(kConnect, [&](const std::string& reply) {
      std::lock_guard lock(answer_mutex);
      answer = nlohmann::json::parse(reply);
    });
    ASSERT_TRUE(pump_until(host, [&] { return status_line(host) == "Status: Connecting"; }));
    EXPECT_EQ(connect_disconnect_enabled(host), std::make_pair(false, true));
    host.tray->config.on_menu("quit");
    std::lock_guard lock(answer_mutex);
    EXPECT_FALSE(answer) << "the connect was meant to be still in its start-up";
  };
  std::string fatal;
  auto running = std::async(std::launch::async, [&] {
    return app::run_app(runner, std::move(manager), store, {}, fatal);
  });
  // Only stops a hung test: nothing but the quit ends this start-up.
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << "the quit waited for the start-up";
  EXPECT_EQ(running.get(), 0);
  EXPECT_EQ(fatal, "");
  std::lock_guard lock(answer_mutex);
  ASSERT_TRUE(answer) << "the command finished before the program went on to end";
  EXPECT_EQ(answer->value("error", ""), "connection cancelled by a later request") << *answer;
  EXPECT_TRUE(tunnel_children().empty());
  EXPECT_FALSE(std::filesystem::exists(config));
}

// The claim on being the only copy serves requests only while the loop runs.
class RecordingGuard : public platform::InstanceGuard {
 public:
  std::vector<std::string> calls;
  std::function<void()> wake;
  void listen(platform::Host&, std::function<void()> on_wake) override {
    calls.push_back("listen");
    wake = std::move(on_wake);
  }
  void stop() override { calls.push_back("stop"); }
};

TEST(App, ALaterStartsRequestShowsAndFocusesTheWindow) {
  testing::TempFolder folder;
  platform::Protector protector(folder.path());
  app::KeyValueStore store(folder.path() / "store.json", protector);
  RecordingGuard guard;
  app::AppResources resources;
  resources.instance = &guard;
  ScriptedRunner runner;
  runner.script = [&](testing::FakeHost& host, const platform::AppCallbacks&) {
    EXPECT_EQ(guard.calls, std::vector<std::string>{"listen"});
    host.window.visible = false;
    host.window.calls.clear();
    ASSERT_TRUE(guard.wake);
    guard.wake();
    EXPECT_EQ(host.window.calls, (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(host.window.visible, true);
    host.quit(0);
  };
  std::string fatal;
  const int code = app::run_app(
      runner, std::make_unique<vpn::SingBoxManager>(CORVANE_STANDIN_PATH, folder.path()), store,
      resources, fatal);
  EXPECT_EQ(code, 0) << fatal;
  EXPECT_EQ(guard.calls, (std::vector<std::string>{"listen", "stop"}));
}

}  // namespace
}  // namespace corvane
