// The program's frame on the real Win32 runner with its page under WebView2, against the
// project's fake runtime (fake_webview2/fake_runtime.cpp) registered in the private prefix: the
// window navigates to our origin, the embedded interface is served from memory exactly as built
// (no Brotli on Windows) with its content types and route fallback, the page's `vpn_status`
// reaches the real dispatcher, and the tray's Connect reaches the page. Without a runtime the
// window says what is missing and the tray still ends the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/embedded_resources.h"
#include "app/key_value_store.h"
#include "app/ui_files.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/protector.h"
#include "platform/windows/webview2/missing_runtime_notice.h"
#include "platform/windows/webview2/runtime_discovery.h"
#include "test_support.h"
#include "vpn/sing_box_manager.h"
#include "webview2_runtime_key.h"

namespace corvane::platform {
namespace {

namespace wv = windows::webview2;

std::filesystem::path test_folder() {
  return own_executable()->parent_path();
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fake runtime's test entry points, in this process once the host has loaded it.
template <typename Fn>
Fn fake(const char* name) {
  HMODULE runtime = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  if (runtime == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(runtime, name)));
}

std::wstring query(const char* what) {
  auto fn = fake<int (*)(const char*, wchar_t*, int)>("fake_query");
  if (fn == nullptr) {
    return L"(no runtime loaded)";
  }
  std::wstring text(1 << 16, L'\0');
  fn(what, text.data(), static_cast<int>(text.size()));
  return text.c_str();
}

std::string narrow(const std::wstring& text) {
  return {text.begin(), text.end()};
}

struct Answer {
  int status = 0;
  std::wstring headers;
  std::string body;
};

// The page asks the host for `uri`.
Answer request(const std::wstring& uri) {
  auto fn = fake<int (*)(LPCWSTR, wchar_t*, int, char*, int, int*)>("fake_request");
  Answer answer;
  if (fn == nullptr) {
    return answer;
  }
  std::wstring headers(1024, L'\0');
  std::string body(8 << 20, '\0');
  int size = 0;
  answer.status = fn(uri.c_str(), headers.data(), static_cast<int>(headers.size()), body.data(),
                     static_cast<int>(body.size()), &size);
  answer.headers = headers.c_str();
  answer.body = body.substr(0, static_cast<size_t>(size));
  return answer;
}

// The real host, with the tray's menu handler kept so a test can choose an entry as the user
// does (the shell's own menu is modal and cannot be driven from here).
class TrayCapture final : public Host {
 public:
  explicit TrayCapture(Host& real) : real_(real) {}
  Window* find_window(std::string_view label) override { return real_.find_window(label); }
  std::unique_ptr<Tray> create_tray(TrayConfig config, std::string& error) override {
    choose = config.on_menu;
    return real_.create_tray(std::move(config), error);
  }
  void quit(int code) override { real_.quit(code); }
  void post(std::function<void()> task) override { real_.post(std::move(task)); }
  bool send_to_page(std::string_view json, PageWake wake) override {
    return real_.send_to_page(json, wake);
  }

  std::function<void(std::string_view id)> choose;

 private:
  Host& real_;
};

// The real Win32 runner; `script` runs on the loop once the program's setup and the host's own
// start (the web view) are done.
class ScriptedRunner final : public HostRunner {
 public:
  std::function<void(TrayCapture&)> script;

  int run(const WindowSettings& settings, const AppCallbacks& callbacks,
          std::string& fatal_error) override {
    AppCallbacks mine = callbacks;
    mine.setup = [&](Host& given) -> std::optional<std::string> {
      host_ = std::make_unique<TrayCapture>(given);
      if (auto error = callbacks.setup(*host_)) {
        return error;
      }
      host_->post([this] { script(*host_); });
      return std::nullopt;
    };
    return real_->run(settings, mine, fatal_error);
  }

 private:
  std::unique_ptr<HostRunner> real_ = create_host_runner();
  std::unique_ptr<TrayCapture> host_;
};

// Runs `step` on the main thread again and again (for at most ~5 s) until it returns true.
void repeat_until(Host& host, std::function<bool()> step, int tries = 1000) {
  host.post([&host, step, tries] {
    if (!step() && tries > 0) {
      Sleep(5);
      repeat_until(host, step, tries - 1);
    }
  });
}

HWND main_window() {
  return static_cast<HWND>(test::window_of(GetCurrentProcessId(), L"CorvaneWindow"));
}

class Webview2App : public ::testing::Test {
 protected:
  void TearDown() override { test::register_webview2_runtime(nullptr); }

  int run(ScriptedRunner& runner, std::string& fatal) {
    const Protector protector(dir_.path());
    app::KeyValueStore store(dir_.path() / "store.json", protector);
    app::AppResources resources;
    icon_ = file_bytes(test_folder() / CORVANE_TRAY_PNG_FROM_TESTS);
    resources.icon_png = {reinterpret_cast<const std::uint8_t*>(icon_.data()), icon_.size()};
    // As corvane.exe serves its page.
    resources.serve = [](std::string_view path) {
      return app::serve_ui_file(app::embedded_ui_files(), path);
    };
    return app::run_app(runner,
                        std::make_unique<vpn::SingBoxManager>(test::standin_program(), dir_.path()),
                        store, resources, fatal);
  }

  test::ScratchDir dir_{L"webview2-app"};
  std::string icon_;
};

TEST_F(Webview2App, TheWindowShowsTheEmbeddedPageAndItsBridge) {
  const std::wstring runtime = (test_folder() / L"webview2_fakes" / L"full_runtime").wstring();
  test::register_webview2_runtime(&runtime);
  const std::filesystem::path dist = test_folder() / CORVANE_UI_DIST_FROM_TESTS;

  std::wstring navigated, settings, page_script, bounds_at_start, bounds_after_resize, window_area;
  std::vector<Answer> answers;
  std::wstring replies;
  bool tray_reached_page = false;
  ScriptedRunner runner;
  runner.script = [&](TrayCapture& host) {
    navigated = query("navigated");
    settings = query("settings");
    page_script = query("script");
    HWND window = main_window();
    RECT area{};
    GetClientRect(window, &area);
    window_area = std::to_wstring(area.right) + L"x" + std::to_wstring(area.bottom);
    bounds_at_start = query("bounds");
    SetWindowPos(window, nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    bounds_after_resize = query("bounds");
    for (const wchar_t* uri :
         {L"https://app.corvane.invalid/index.html", L"https://app.corvane.invalid/app.js",
          L"https://app.corvane.invalid/app.css", L"https://app.corvane.invalid/servers?tab=all",
          L"https://app.corvane.invalid/missing.js"}) {
      answers.push_back(request(uri));
    }
    auto post = fake<void (*)(LPCWSTR, LPCWSTR)>("fake_post_from_page");
    if (post != nullptr) {
      post(L"https://app.corvane.invalid/index.html",
           LR"({"id":7,"op":"invoke","command":"vpn_status","args":{}})");
    }
    // The tray's Connect, chosen as from its menu: handed to the page, not the window.
    host.find_window("main")->hide();
    host.choose("connect");
    tray_reached_page = host.find_window("main")->is_visible() == false;
    repeat_until(host, [&] {
      replies = query("page_messages");
      if (replies.find(LR"("id":7)") == std::wstring::npos) {
        return false;
      }
      host.quit(0);
      return true;
    });
  };
  std::string fatal;
  const int code = run(runner, fatal);
  ASSERT_EQ(code, 0) << fatal;

  EXPECT_EQ(navigated, L"https://app.corvane.invalid/index.html");
  const std::wstring developer = CORVANE_EXPECTED_DEVELOPER_FEATURES ? L"1" : L"0";
  EXPECT_EQ(settings, L"devtools=" + developer + L" context_menus=" + developer +
                          L" accelerators=" + developer + L" host_objects=0");
  // The page side of the bridge is the interface's own bridge.js, as under WebKitGTK.
  const std::string bridge_js = file_bytes(dist / "bridge.js");
  ASSERT_FALSE(bridge_js.empty());
  EXPECT_NE(narrow(page_script).find(bridge_js), std::string::npos) << narrow(page_script);
  EXPECT_EQ(bounds_at_start, window_area) << "the page fills the window";
  EXPECT_EQ(bounds_after_resize, L"300x400") << "and follows its size";

  ASSERT_EQ(answers.size(), 5U);
  const std::string index = file_bytes(dist / "index.html");
  ASSERT_FALSE(index.empty()) << "no interface build at " << dist;
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].headers, L"Content-Type: text/html; charset=utf-8");
  EXPECT_TRUE(answers[0].body == index) << "index.html is served byte for byte";
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].headers, L"Content-Type: text/javascript; charset=utf-8");
  EXPECT_TRUE(answers[1].body == file_bytes(dist / "app.js")) << "app.js is served byte for byte";
  EXPECT_EQ(answers[2].headers, L"Content-Type: text/css; charset=utf-8");
  EXPECT_TRUE(answers[2].body == file_bytes(dist / "app.css"));
  // A route of the page gets the page; a file name that is not there gets nothing.
  EXPECT_EQ(answers[3].status, 200);
  EXPECT_TRUE(answers[3].body == index);
  EXPECT_EQ(answers[4].status, 404);

  // Answered by the program's own bridge and dispatcher: the tunnel's real state.
  EXPECT_NE(replies.find(LR"({"id":7,"ok":true,"value":{"state":"disconnected",)"),
            std::wstring::npos)
      << narrow(replies);
  EXPECT_NE(replies.find(LR"({"tray":"connect"})"), std::wstring::npos) << narrow(replies);
  EXPECT_TRUE(tray_reached_page) << "with a page to take it, Connect does not bring up the window";
}

TEST_F(Webview2App, WithoutARuntimeTheWindowSaysSoAndTheTrayStillQuits) {
  test::register_webview2_runtime(nullptr);
  std::wstring notice;
  bool notice_visible = false;
  std::optional<bool> shown_by_connect;
  ScriptedRunner runner;
  runner.script = [&](TrayCapture& host) {
    HWND text = FindWindowExW(main_window(), nullptr, L"STATIC", nullptr);
    if (text != nullptr) {
      wchar_t buffer[1024] = {};
      GetWindowTextW(text, buffer, 1024);
      notice = buffer;
      notice_visible = (GetWindowLongW(text, GWL_STYLE) & WS_VISIBLE) != 0;
    }
    // With no page to take it, Connect brings up the window instead.
    host.find_window("main")->hide();
    host.choose("connect");
    shown_by_connect = host.find_window("main")->is_visible();
    host.choose("quit");
  };
  std::string fatal;
  EXPECT_EQ(run(runner, fatal), 0) << fatal;
  EXPECT_EQ(notice, wv::kMissingRuntimeText);
  EXPECT_TRUE(notice_visible);
  EXPECT_EQ(shown_by_connect, true);
  EXPECT_EQ(GetModuleHandleW(L"EmbeddedBrowserWebView.dll"), nullptr);
}

}  // namespace
}  // namespace corvane::platform
