// The whole frame on the Win32 host under Wine: quitting while a connect waits out its start
// delay (the connect's late reports must find a host that drops them, not a destroyed one), and
// a later start handing over to the first copy through the real mutex and window message.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "../request_fixtures.h"
#include "app/app.h"
#include "app/key_value_store.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/protector.h"
#include "platform/single_instance.h"
#include "test_support.h"
#include "vpn/sing_box_manager.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// The real Win32 runner, with a test script run right after the program's own setup step.
class ScriptedRunner final : public HostRunner {
 public:
  std::function<void(Host&, const AppCallbacks&)> script;
  Host* host = nullptr;

  int run(const WindowSettings& settings, const AppCallbacks& callbacks,
          std::string& fatal_error) override {
    AppCallbacks mine = callbacks;
    mine.setup = [&](Host& given) -> std::optional<std::string> {
      host = &given;
      if (auto error = callbacks.setup(given)) return error;
      script(given, callbacks);
      return std::nullopt;
    };
    return real_->run(settings, mine, fatal_error);
  }

 private:
  std::unique_ptr<HostRunner> real_ = create_host_runner();
};

// The tray's image, as the program carries it.
const std::vector<std::uint8_t>& tray_png() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(own_executable()->parent_path() / CORVANE_TRAY_PNG_FROM_TESTS,
                     std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
  }();
  return bytes;
}

app::AppResources resources_with_icon() {
  app::AppResources resources;
  resources.icon_png = tray_png();
  return resources;
}

// Runs `step` on the main thread again and again until it returns true.
void repeat_until(Host& host, std::function<bool()> step) {
  host.post([&host, step] {
    if (!step()) {
      Sleep(5);
      repeat_until(host, step);
    }
  });
}

TEST(Win32App, QuitWhileAConnectIsInItsStartDelay) {
  test::ScratchDir dir{L"app-quit"};
  Protector protector(dir.path());
  app::KeyValueStore store(dir.path() / "store.json", protector);
  auto manager =
      std::make_unique<vpn::SingBoxManager>(test::standin_program(), dir.path(), 1500ms, 2s);
  vpn::SingBoxManager* watched = manager.get();
  const auto config = manager->config_path();
  const std::string connect = R"({"op":"invoke","command":"vpn_connect","args":{"params":)" +
                              corvane::testing::params_json() + "}}";
  std::atomic<bool> answered{false};
  bool quit_while_connecting = false;
  ScriptedRunner runner;
  runner.script = [&](Host& host, const AppCallbacks& callbacks) {
    callbacks.bridge->handle_message(connect, [&](std::string) { answered = true; });
    repeat_until(host, [&] {
      if (watched->status().state != vpn::VpnState::Connecting) return false;
      quit_while_connecting = !answered;
      host.quit(0);  // what the tray's "Quit Corvane" does
      return true;
    });
  };
  std::string fatal;
  const int code = app::run_app(runner, std::move(manager), store, resources_with_icon(), fatal);
  EXPECT_EQ(code, 0) << fatal;
  EXPECT_TRUE(quit_while_connecting);
  EXPECT_TRUE(answered) << "the command ends before the program does";
  EXPECT_EQ(test::children_named(L"sing-box.exe"), 0);
  EXPECT_FALSE(std::filesystem::exists(config));

  // The host outlives its loop: a late post is dropped, not run and not a crash.
  bool ran = false;
  runner.host->post([&ran] { ran = true; });
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageW(&message);
  EXPECT_FALSE(ran);
}

TEST(Win32App, ALaterStartHandsOverAndTheFirstShowsItsWindow) {
  constexpr std::string_view kName = "net.corvane.test.handover";
  auto first = claim_instance(kName);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  {
    // Another claim while the first holds it: only the mutex is asked, not the window yet.
    auto early = std::async(std::launch::async, [&] { return claim_instance(kName); });
    EXPECT_EQ(early.wait_for(300ms), std::future_status::timeout) << "answered before listening";
    test::ScratchDir dir{L"app-instance"};
    Protector protector(dir.path());
    app::KeyValueStore store(dir.path() / "store.json", protector);
    app::AppResources resources = resources_with_icon();
    resources.instance = first.guard.get();
    std::future<InstanceClaim> later;
    std::optional<bool> visible_after;
    ScriptedRunner runner;
    runner.script = [&](Host& host, const AppCallbacks&) {
      host.find_window("main")->hide();
      later = std::async(std::launch::async, [&] { return claim_instance(kName); });
      repeat_until(host, [&] {
        if (later.wait_for(0s) != std::future_status::ready) return false;
        // The wake-up was posted before the answer went out; it runs before this check.
        host.post([&] {
          visible_after = host.find_window("main")->is_visible();
          host.quit(0);
        });
        return true;
      });
    };
    std::string fatal;
    const int code = app::run_app(
        runner, std::make_unique<vpn::SingBoxManager>(test::standin_program(), dir.path()), store,
        resources, fatal);
    EXPECT_EQ(code, 0) << fatal;
    EXPECT_EQ(early.get().role, InstanceRole::handed_over);
    EXPECT_EQ(later.get().role, InstanceRole::handed_over);
    EXPECT_EQ(visible_after, true);
  }
  first.guard.reset();
  EXPECT_EQ(claim_instance(kName).role, InstanceRole::first) << "free again once the first ended";
}

}  // namespace
}  // namespace corvane::platform
