// The window-system seam's contract, written once and run against each system's real host: GTK on
// a private Xvfb, Win32 under Wine. Each case drives the host through the seam from a thread of
// its own, reaching the main thread only through post(), so the loop runs freely in between; the
// system driver acts as the user or the system would where the seam has nothing to offer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "../test_support.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "system_driver.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using contract::Origin;

// What a case's script returns with when it ran to its end (the loop's quit code).
constexpr int kScriptDone = 17;

std::vector<std::uint8_t> tray_png() {
  std::filesystem::path file = CORVANE_TRAY_PNG;
  if (file.is_relative()) {
    file = own_executable().value().parent_path() / file;
  }
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page side is not what this suite is about: a page that loads and passes the tray's
// requests on, a bridge that keeps what it is sent and refuses it.
class RefusingBridge final : public BridgeHandler {
 public:
  std::string page_script() override { return {}; }
  void handle_message(std::string_view message, BridgeReply reply) override {
    messages.emplace_back(message);
    reply(R"({"id":null,"ok":false,"error":"not served here"})");
  }
  void refuse_too_large(std::string_view, std::size_t, BridgeReply reply) override {
    reply(R"({"id":null,"ok":false,"error":"too large"})");
  }
  std::vector<std::string> messages;  // main thread only
};

constexpr const char* kContractPage =
    "<!doctype html><title>contract</title><p>contract</p><script>"
    "addEventListener('corvane:host', (e) => window.webkit.messageHandlers.corvane.postMessage("
    "e.detail));</script>";

// Runs `step` on the host's main thread and waits for it; false when the loop did not run it.
bool on_main(Host& host, std::function<void()> step) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  host.post([done, step = std::move(step)] {
    step();
    done->set_value();
  });
  return finished.wait_for(30s) == std::future_status::ready;
}

// Asks `check` on the main thread until it holds or `limit` passes.
bool eventually_on_main(Host& host, const std::function<bool()>& check,
                        std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool holds = false;
    if (!on_main(host, [&] { holds = check(); })) {
      return false;
    }
    if (holds || std::chrono::steady_clock::now() > deadline) {
      return holds;
    }
    std::this_thread::sleep_for(20ms);
  }
}

class HostContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = contract::desktop_missing()) {
      GTEST_SKIP() << *missing;
    }
    // A host's window outlives its loop, and the driver finds windows by title and class, so
    // each case needs a process of its own (ctest runs them so).
    static int cases_in_this_process = 0;
    if (++cases_in_this_process > 1) {
      GTEST_SKIP() << "one case per process: run with a filter";
    }
  }

  // Runs the host. `before` is the setup step; `script` then runs on a thread of its own, and the
  // loop is ended with kScriptDone once it returns.
  int run(const std::function<void(Host&)>& script,
          std::function<bool(Host&, Window&, WindowEvent)> on_event = nullptr,
          std::function<std::optional<std::string>(Host&)> before = nullptr) {
    std::thread driver;
    AppCallbacks callbacks;
    callbacks.bridge = &bridge_;
    callbacks.serve = [](std::string_view path) -> std::optional<ServedFile> {
      if (path != "index.html") {
        return std::nullopt;
      }
      return ServedFile{"text/html", kContractPage};
    };
    callbacks.on_window_event = std::move(on_event);
    callbacks.setup = [&](Host& host) -> std::optional<std::string> {
      if (before) {
        if (auto error = before(host)) {
          return error;
        }
      }
      driver = std::thread([&host, &script] {
        script(host);
        host.post([&host] { host.quit(kScriptDone); });
      });
      return std::nullopt;
    };
    const int code = runner_->run(settings(), callbacks, fatal);
    if (driver.joinable()) {
      driver.join();
    }
    return code;
  }

  WindowSettings settings() {
    WindowSettings window;
    window.app_id = "net.corvane.contract";
    window.label = "main";
    window.title = contract::kWindowTitle;
    window.width = 320;
    window.height = 580;
    window.page = "index.html";
    window.icon_png = icon_;
    window.release_page_after = release_after_;
    return window;
  }

  // A tray whose click toggles the window, as the program's does.
  std::optional<std::string> toggling_tray(Host& host) {
    TrayConfig config;
    config.icon_png = icon_;
    config.tooltip = "Corvane";
    config.entries = {{"quit", "Quit Corvane", true}};
    config.on_event = [&host](TrayEvent event) {
      Window* window = host.find_window("main");
      if (event == TrayEvent::click) {
        window->is_visible() == true ? window->hide() : window->show();
      }
    };
    std::string error;
    tray_ = host.create_tray(std::move(config), error);
    return tray_ ? std::nullopt : std::optional<std::string>("tray: " + error);
  }

  // Hides the window and waits for its page to be given back, the engine behind it ended.
  void hide_until_released(Host& host) {
    ASSERT_TRUE(eventually_on_main(
        host, [] { return contract::engine_parts() > 0; }, 60s))
        << "the engine never started for the page";
    ASSERT_TRUE(on_main(host, [&] { host.find_window("main")->hide(); }));
    ASSERT_TRUE(eventually_on_main(
        host, [] { return contract::engine_parts() == 0; }, 60s))
        << "the engine is still there with the page given back";
  }

  std::vector<std::string> tray_requests(Host& host) {
    std::vector<std::string> seen;
    EXPECT_TRUE(on_main(host, [&] { seen = contract::tray_requests_received(bridge_.messages); }));
    return seen;
  }

  std::chrono::milliseconds release_after_{0};
  std::unique_ptr<Tray> tray_;  // made by toggling_tray(); reset on the main thread

  std::unique_ptr<HostRunner> runner_ = create_host_runner();
  std::vector<std::uint8_t> icon_ = tray_png();
  RefusingBridge bridge_;
  std::string fatal;
};

// Found by its label, shown after setup, moved where asked and left there across hide and show;
// a move while hidden is where it appears next, as the tray's "show" needs.
TEST_F(HostContract, TheWindowMovesHidesAndShowsWhereItWasPut) {
  const int code = run([](Host& host) {
    Window* window = nullptr;
    std::optional<MonitorSize> monitor;
    std::optional<bool> visible_at_start;
    ASSERT_TRUE(on_main(host, [&] {
      EXPECT_EQ(host.find_window("other"), nullptr);
      window = host.find_window("main");
      if (window == nullptr) {
        return;
      }
      monitor = window->monitor_size();
      visible_at_start = window->is_visible();
    }));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(visible_at_start, true) << "shown once setup is done";
    ASSERT_TRUE(monitor.has_value());
    // Both stages give the host a 1920 x 1080 screen at 96 dpi.
    EXPECT_EQ(monitor->width, 1920);
    EXPECT_EQ(monitor->height, 1080);

    // Near the bottom-right corner, where the program places it, then near the top-left.
    const Origin places[] = {{monitor->width - 332, monitor->height - 632}, {40, 30}};
    for (const Origin& place : places) {
      bool moved = false;
      ASSERT_TRUE(on_main(host, [&] { moved = window->move_to(place.x, place.y); }));
      EXPECT_TRUE(moved);
      EXPECT_TRUE(eventually_on_main(host, [&] { return contract::window_origin() == place; }))
          << "asked for " << place.x << ", " << place.y;
    }

    std::optional<bool> hidden;
    std::optional<bool> shown;
    ASSERT_TRUE(on_main(host, [&] {
      EXPECT_TRUE(window->hide());
      hidden = window->is_visible();
    }));
    EXPECT_EQ(hidden, false);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(on_main(host, [&] {
      EXPECT_TRUE(window->show());
      shown = window->is_visible();
    }));
    EXPECT_EQ(shown, true);
    EXPECT_TRUE(eventually_on_main(host, [&] { return contract::window_origin() == places[1]; }))
        << "a hidden and shown window keeps its place";

    const Origin while_hidden{monitor->width - 332, monitor->height - 632};
    ASSERT_TRUE(on_main(host, [&] {
      EXPECT_TRUE(window->hide());
      EXPECT_TRUE(window->move_to(while_hidden.x, while_hidden.y));
    }));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(on_main(host, [&] { EXPECT_TRUE(window->show()); }));
    EXPECT_TRUE(eventually_on_main(host, [&] { return contract::window_origin() == while_hidden; }))
        << "a move while hidden is where it shows";
  });
  EXPECT_EQ(code, kScriptDone) << fatal;
}

// The close command reaches the handler, which refuses it and hides the window; the window and
// the loop both live on.
TEST_F(HostContract, ARefusedCloseHidesTheWindowAndTheProgramRunsOn) {
  std::vector<WindowEvent> events;  // main thread only
  const int code = run(
      [&events](Host& host) {
        // As a user would, once the window is on the screen.
        ASSERT_TRUE(eventually_on_main(host, [] { return contract::request_close(); }))
            << "no window to close";
        EXPECT_TRUE(eventually_on_main(host, [&] { return !events.empty(); }));
        std::this_thread::sleep_for(300ms);  // room for anything else the request would cause
        ASSERT_TRUE(on_main(host, [&] {
          EXPECT_EQ(events, std::vector<WindowEvent>{WindowEvent::close_requested});
          Window* window = host.find_window("main");
          ASSERT_NE(window, nullptr);
          EXPECT_EQ(window->is_visible(), false);
          EXPECT_TRUE(window->show()) << "the window still exists";
          EXPECT_EQ(window->is_visible(), true);
        }));
      },
      [&events](Host&, Window& window, WindowEvent event) {
        events.push_back(event);
        window.hide();
        return true;
      });
  EXPECT_EQ(code, kScriptDone) << fatal << ": the loop ends only when asked";
}

// Work finished elsewhere while the program ends: posted after quit, from the main thread or
// another one, it is dropped and never run, even by a host whose loop is long gone.
TEST_F(HostContract, WorkPostedAfterQuitIsDroppedNotRun) {
  Host* kept = nullptr;
  std::vector<std::string> ran;
  AppCallbacks callbacks;
  callbacks.bridge = &bridge_;
  callbacks.serve = [](std::string_view) { return std::optional<ServedFile>(); };
  callbacks.setup = [&](Host& host) -> std::optional<std::string> {
    kept = &host;
    host.post([&] {
      ran.push_back("before quit");
      host.quit(3);
      host.post([&] { ran.push_back("after quit"); });
    });
    return std::nullopt;
  };
  EXPECT_EQ(runner_->run(settings(), callbacks, fatal), 3) << fatal;
  ASSERT_NE(kept, nullptr);
  std::thread([kept, &ran] { kept->post([&ran] { ran.push_back("from a thread"); }); }).join();
  kept->post([&ran] { ran.push_back("from the main thread"); });
  contract::deliver_queued();
  EXPECT_EQ(ran, std::vector<std::string>{"before quit"});
}

// A press and a release of the primary button on the tray icon are one click, which the program
// turns into one toggle of the window.
TEST_F(HostContract, ATrayClickIsOneToggleOfTheWindow) {
  std::vector<TrayEvent> events;  // main thread only
  std::unique_ptr<Tray> tray;
  const int code = run(
      [&](Host& host) {
        for (const bool visible_after : {false, true}) {
          bool clicked = false;
          ASSERT_TRUE(on_main(host, [&] { clicked = contract::click_tray(); }));
          ASSERT_TRUE(clicked) << "no tray icon to click";
          const std::size_t expected = visible_after ? 2 : 1;
          EXPECT_TRUE(eventually_on_main(host, [&] { return events.size() >= expected; }));
          std::this_thread::sleep_for(300ms);  // a second report would have come by now
          ASSERT_TRUE(on_main(host, [&] {
            EXPECT_EQ(events, std::vector<TrayEvent>(expected, TrayEvent::click));
            EXPECT_EQ(host.find_window("main")->is_visible(), visible_after);
          }));
        }
        ASSERT_TRUE(on_main(host, [&] { tray.reset(); }));
      },
      nullptr,
      [&](Host& host) -> std::optional<std::string> {
        TrayConfig config;
        config.icon_png = icon_;
        config.tooltip = "Corvane";
        config.entries = {{"status", "Status: Disconnected", false},
                          {"quit", "Quit Corvane", true}};
        config.on_event = [&host, &events](TrayEvent event) {
          events.push_back(event);
          if (event != TrayEvent::click) {
            return;
          }
          Window* window = host.find_window("main");
          window->is_visible() == true ? window->hide() : window->show();
        };
        std::string error;
        tray = host.create_tray(std::move(config), error);
        if (!tray) {
          return "tray: " + error;
        }
        return std::nullopt;
      });
  EXPECT_EQ(code, kScriptDone) << fatal;
}

// A later start finds the running copy, hands over, and the running copy shows its window.
// (Its page kept: the host is given no delay.)
TEST_F(HostContract, ASecondStartHandsOverAndTheFirstShowsItsWindow) {
  // Linux keeps the claim in the runtime folder, a fresh one here; Windows in the session.
  corvane::testing::TempDir runtime;
  corvane::testing::EnvKnob runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string name = "net.corvane.contract.handover";
  InstanceClaim first = claim_instance(name);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  int wakes = 0;  // main thread only
  const int code = run(
      [&](Host& host) {
        std::optional<bool> hidden;
        ASSERT_TRUE(on_main(host, [&] {
          host.find_window("main")->hide();
          hidden = host.find_window("main")->is_visible();
        }));
        ASSERT_EQ(hidden, false);
        const InstanceClaim second = claim_instance(name);
        EXPECT_EQ(second.role, InstanceRole::handed_over) << second.error;
        EXPECT_EQ(second.guard, nullptr);
        EXPECT_TRUE(eventually_on_main(
            host, [&] { return host.find_window("main")->is_visible() == true; }));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(on_main(host, [&] {
          EXPECT_EQ(wakes, 1);
          first.guard->stop();
        }));
      },
      nullptr,
      [&](Host& host) -> std::optional<std::string> {
        first.guard->listen(host, [&host, &wakes] {
          ++wakes;
          Window* window = host.find_window("main");
          window->show();
          window->focus();
        });
        return std::nullopt;
      });
  EXPECT_EQ(code, kScriptDone) << fatal;
  first.guard.reset();
  EXPECT_EQ(claim_instance(name).role, InstanceRole::first) << "free again once the first ended";
}

// Hidden long enough, the window gives its page back and the engine behind it ends; a tray click
// shows the window with the page made again, and a shown window keeps it.
TEST_F(HostContract, AHiddenWindowGivesItsPageBackAndATrayClickMakesItAgain) {
  const contract::EngineForPages engine;
  release_after_ = 300ms;
  const int code = run(
      [&](Host& host) {
        hide_until_released(host);
        bool clicked = false;
        ASSERT_TRUE(on_main(host, [&] { clicked = contract::click_tray(); }));
        ASSERT_TRUE(clicked);
        EXPECT_TRUE(eventually_on_main(
            host, [&] { return host.find_window("main")->is_visible() == true; }));
        EXPECT_TRUE(eventually_on_main(
            host, [] { return contract::engine_parts() > 0; }, 60s))
            << "showing makes the page again";
        std::this_thread::sleep_for(4 * release_after_);  // a shown window is never released
        ASSERT_TRUE(on_main(host, [&] {
          EXPECT_GT(contract::engine_parts(), 0);
          tray_.reset();
        }));
      },
      nullptr, [&](Host& host) { return toggling_tray(host); });
  EXPECT_EQ(code, kScriptDone) << fatal;
}

// The tray's requests reach the page in both phases: at once while it is there, and by bringing
// a given-back page back out of sight, which goes again once it has been handed the request.
TEST_F(HostContract, TrayRequestsReachThePageWhetherItIsThereOrGivenBack) {
  const contract::EngineForPages engine;
  release_after_ = 300ms;
  const int code = run([&](Host& host) {
    ASSERT_TRUE(eventually_on_main(
        host, [] { return contract::engine_parts() > 0; }, 60s));
    bool sent = false;
    // The page may still be loading: the request waits for it.
    ASSERT_TRUE(on_main(
        host, [&] { sent = host.send_to_page(R"({"tray":"connect"})", PageWake::bring_back); }));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(eventually_on_main(host, [&] {
      return contract::tray_requests_received(bridge_.messages) ==
             std::vector<std::string>{"connect"};
    }));

    hide_until_released(host);
    ASSERT_TRUE(on_main(
        host, [&] { sent = host.send_to_page(R"({"tray":"disconnect"})", PageWake::bring_back); }));
    EXPECT_TRUE(sent) << "a given-back page is brought back for the request";
    EXPECT_TRUE(eventually_on_main(host, [&] {
      return contract::tray_requests_received(bridge_.messages) ==
             std::vector<std::string>{"connect", "disconnect"};
    }));
    ASSERT_TRUE(on_main(host, [&] {
      EXPECT_EQ(host.find_window("main")->is_visible(), false) << "brought back out of sight";
    }));
    EXPECT_TRUE(eventually_on_main(
        host, [] { return contract::engine_parts() == 0; }, 60s))
        << "given back again once the request was handed over";
    // News a page made later reads for itself does not make one.
    ASSERT_TRUE(on_main(
        host, [&] { sent = host.send_to_page(R"({"tray":"connect"})", PageWake::if_present); }));
    EXPECT_FALSE(sent);
    std::this_thread::sleep_for(4 * release_after_);
    ASSERT_TRUE(on_main(host, [&] { EXPECT_EQ(contract::engine_parts(), 0); }));
    EXPECT_EQ(tray_requests(host), (std::vector<std::string>{"connect", "disconnect"}));
  });
  EXPECT_EQ(code, kScriptDone) << fatal;
}

// The hand-over of a later start shows the window of a copy whose page was given back, and the
// page is made again.
TEST_F(HostContract, ASecondStartShowsTheWindowAndMakesAGivenBackPageAgain) {
  const contract::EngineForPages engine;
  release_after_ = 300ms;
  corvane::testing::TempDir runtime;
  corvane::testing::EnvKnob runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  const std::string name = "net.corvane.contract.handover.released";
  InstanceClaim first = claim_instance(name);
  ASSERT_EQ(first.role, InstanceRole::first) << first.error;
  const int code = run(
      [&](Host& host) {
        hide_until_released(host);
        const InstanceClaim second = claim_instance(name);
        EXPECT_EQ(second.role, InstanceRole::handed_over) << second.error;
        EXPECT_TRUE(eventually_on_main(
            host, [&] { return host.find_window("main")->is_visible() == true; }));
        EXPECT_TRUE(eventually_on_main(
            host, [] { return contract::engine_parts() > 0; }, 60s));
        ASSERT_TRUE(on_main(host, [&] { first.guard->stop(); }));
      },
      nullptr,
      [&](Host& host) -> std::optional<std::string> {
        first.guard->listen(host, [&host] {
          Window* window = host.find_window("main");
          window->show();
          window->focus();
        });
        return std::nullopt;
      });
  EXPECT_EQ(code, kScriptDone) << fatal;
}

TEST_F(HostContract, AFailingSetupEndsStartUpWithItsError) {
  AppCallbacks callbacks;
  callbacks.bridge = &bridge_;
  callbacks.serve = [](std::string_view) { return std::optional<ServedFile>(); };
  callbacks.setup = [](Host&) { return std::optional<std::string>("no tray"); };
  EXPECT_NE(runner_->run(settings(), callbacks, fatal), 0);
  EXPECT_EQ(fatal, "no tray");
}

}  // namespace
}  // namespace corvane::platform
