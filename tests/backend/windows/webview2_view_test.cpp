// The host's WebView2 view end to end under Wine, against the project's fake runtime
// (fake_webview2/fake_runtime.cpp) registered in the private prefix: environment and controller
// made in our window, the start page navigated to on our origin, files served with their types,
// another origin and a new window refused, a bridge round trip with ids, and the notice shown
// when no runtime is installed.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/bridge.h"
#include "app/key_value_store.h"
#include "commands/dispatcher.h"
#include "commands/runtime.h"
#include "platform/protector.h"
#include "platform/windows/webview2/missing_runtime_notice.h"
#include "platform/windows/webview2/runtime_discovery.h"
#include "platform/windows/webview2/web_view.h"
#include "vpn/manager_process.h"
#include "vpn/sing_box_manager.h"
#include "vpn/tunnel.h"
#include "webview2_runtime_key.h"

namespace {

namespace wv = corvane::platform::windows::webview2;
using corvane::platform::AppCallbacks;
using corvane::platform::BridgeAnswer;
using corvane::platform::BridgeHandler;
using corvane::platform::BridgeReply;
using corvane::platform::ServedFile;
using corvane::platform::test::register_webview2_runtime;

// Private message id for tasks handed to the window's thread; the WM_APP range is left to the
// program, so no system message collides with it.
constexpr UINT kRunTask = WM_APP + 7;

// Cuts the executable's full path at its last backslash, so "C:\t\view_test.exe" gives "C:\t"; a
// path with no backslash comes back whole. The profile folder and the fake runtime folder both sit
// beneath this folder.
std::wstring test_folder() {
  wchar_t path[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text(path, n);
  return text.substr(0, text.find_last_of(L'\\'));
}

// Runs the tasks that config.post sends. lparam carries a heap std::function that the unique_ptr
// takes over, so each posted task is freed once it has run. Every other message gets the default
// handling.
LRESULT CALLBACK parent_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Answers every call from another thread, as the command layer does.
class ThreadedBridge final : public BridgeHandler {
 public:
  // The view asks for this as the page script; tests change `script` to see whether the view picks
  // up new text.
  std::string page_script() override { return script; }
  // Records the text, then replies from a detached thread, so the view has to carry a reply that
  // arrives off its own thread. The fixed id 2 matches the message the bridge test sends.
  void handle_message(std::string_view message_json, BridgeReply reply) override {
    last_message = std::string(message_json);
    std::thread([reply = std::move(reply)] { reply(R"({"id":2,"ok":true})"); }).detach();
  }
  // Unlike handle_message, this answers at once on the calling thread. Id 5 matches the overlong
  // test's message.
  void refuse_too_large(std::string_view head, std::size_t length, BridgeReply reply) override {
    refused_head = std::string(head);
    refused_length = length;
    reply(R"({"id":5,"ok":false})");
  }
  std::string script = "window.corvaneTest = 1;";
  std::string last_message;
  std::string refused_head;
  // Stays zero until a refusal arrives, which lets a test tell "never refused" from "refused".
  std::size_t refused_length = 0;
};

// Each test gets a fresh popup parent whose procedure runs posted tasks, a bridge, and a file
// table that serve reads. TearDown undoes these in reverse order.
class WebView2View : public ::testing::Test {
 protected:
  // The class is registered again for every test. Once it exists, RegisterClassW fails, its result
  // is ignored, and CreateWindowExW still finds the class by name.
  void SetUp() override {
    WNDCLASSW type{};
    type.lpfnWndProc = parent_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"CorvaneViewTestParent";
    RegisterClassW(&type);
    parent_ = CreateWindowExW(0, L"CorvaneViewTestParent", L"Corvane", WS_POPUP, 0, 0, 320, 580,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
    callbacks_.bridge = &bridge_;
    // Logs every path it is asked for, found or not, each followed by ';', so the serving test can
    // see which requests reached the files. The first of the pair is the type and the second is
    // the body.
    callbacks_.serve = [this](std::string_view path) -> std::optional<ServedFile> {
      served_paths_ += std::string(path) + ";";
      auto found = files_.find(std::string(path));
      if (found == files_.end()) return std::nullopt;
      return ServedFile{found->second.first, found->second.second};
    };
  }
  // The view goes first because it lives inside the window. The runtime keys are cleared last, so
  // a registration never carries over into the next test.
  void TearDown() override {
    view_.reset();
    DestroyWindow(parent_);
    register_webview2_runtime(nullptr);
  }

  void start(bool developer_features) {
    wv::ViewConfig config;
    config.parent = parent_;
    config.program_folder = test_folder();  // no WebView2Loader.dll there
    config.user_data_folder = test_folder() + L"\\webview2_profile";
    config.start_page = "index.html";
    config.callbacks = &callbacks_;
    // Only the handle is captured, so post does not hold the fixture.
    HWND parent = parent_;
    // The task is copied to the heap and its pointer is posted. If PostMessageW fails, nothing
    // would ever free it, so it is deleted here; otherwise parent_procedure owns it.
    config.post = [parent](std::function<void()> task) {
      auto* owned = new std::function<void()>(std::move(task));
      if (PostMessageW(parent, kRunTask, 0, reinterpret_cast<LPARAM>(owned)) == 0) delete owned;
    };
    config.developer_features = developer_features;
    view_ = wv::start_web_view(std::move(config));
  }

  // Runs the window's loop until `done` or two seconds have passed.
  bool pump_until(const std::function<bool()>& done) {
    // Returns the final check, so false means the two seconds ran out first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      // Each round drains every queued message, including kRunTask. That is how replies made on
      // other threads reach the view. Sleep keeps the loop from spinning.
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      Sleep(5);
    }
    return done();
  }

  // Looks up an export of the fake runtime, which the view has already loaded. A missing export
  // gives a null pointer. EXPECT is used because gtest's ASSERT needs a void function.
  template <typename Fn>
  Fn fake(const char* name) {
    HMODULE runtime = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    EXPECT_NE(runtime, nullptr);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(runtime, name)));
  }

  // Asks the fake runtime for a named piece of its state as text, up to 8192 characters. The
  // buffer starts zeroed, so an empty answer reads as "".
  std::wstring query(const char* what) {
    auto fn = fake<int (*)(const char*, wchar_t*, int)>("fake_query");
    wchar_t text[8192] = {};
    fn(what, text, 8192);
    return text;
  }

  const std::wstring runtime_folder_ = test_folder() + L"\\webview2_fakes\\full_runtime";
  HWND parent_ = nullptr;
  ThreadedBridge bridge_;
  AppCallbacks callbacks_;
  std::string served_paths_;
  // Paths are kept without a leading slash. The font body holds a zero byte and is built with an
  // explicit length of 6, so a binary body is checked byte for byte.
  std::map<std::string, std::pair<std::string, std::string>> files_{
      {"index.html", {"text/html; charset=utf-8", "<!doctype html><title>Corvane</title>"}},
      {"assets/app.js", {"text/javascript; charset=utf-8", "console.log(1)"}},
      {"fonts/outfit.woff2", {"font/woff2", std::string("wOF2\0\x01", 6)}},
  };
  std::unique_ptr<wv::WebView2View> view_;
};

TEST_F(WebView2View, CreatesTheViewInOurWindowAndOpensTheStartPage) {
  register_webview2_runtime(&runtime_folder_);
  start(false);
  ASSERT_TRUE(view_->has_runtime());
  // Expects the start page on our origin, with a filter that covers the whole origin.
  EXPECT_EQ(query("navigated"), L"https://app.corvane.invalid/index.html");
  EXPECT_EQ(query("filter"), L"https://app.corvane.invalid/*");
  RECT area{};
  GetClientRect(parent_, &area);
  // The bounds read as WIDTHxHEIGHT of the parent's client area; for example, a 320 by 580 client
  // area reads "320x580".
  EXPECT_EQ(query("bounds"), std::to_wstring(area.right) + L"x" + std::to_wstring(area.bottom));
  // Release build: no developer tools, context menu or browser keys; never host objects.
  EXPECT_EQ(query("settings"), L"devtools=0 context_menus=0 accelerators=0 host_objects=0");
  EXPECT_EQ(query("script"), L"window.corvaneTest = 1;");
}

TEST_F(WebView2View, DeveloperBuildsKeepTheDeveloperFeatures) {
  register_webview2_runtime(&runtime_folder_);
  start(true);
  // Only host objects stay off in a developer build.
  EXPECT_EQ(query("settings"), L"devtools=1 context_menus=1 accelerators=1 host_objects=0");
}

TEST_F(WebView2View, ServesEachFileWithItsTypeAndNothingElse) {
  register_webview2_runtime(&runtime_folder_);
  start(false);
  // request fills in the headers and the body, sets `size` to the body's length, and returns the
  // status.
  auto request = fake<int (*)(LPCWSTR, wchar_t*, int, char*, int, int*)>("fake_request");
  struct Case {
    const wchar_t* uri;
    int status;
    const wchar_t* headers;
    std::string body;
  };
  // The query string on app.js is dropped before the lookup: served_paths_ shows "assets/app.js".
  // missing.js does reach serve but gets a 404 with no headers.
  const Case cases[] = {
      {L"https://app.corvane.invalid/index.html", 200, L"Content-Type: text/html; charset=utf-8",
       files_["index.html"].second},
      {L"https://app.corvane.invalid/assets/app.js?v=3", 200,
       L"Content-Type: text/javascript; charset=utf-8", files_["assets/app.js"].second},
      {L"https://app.corvane.invalid/fonts/outfit.woff2", 200, L"Content-Type: font/woff2",
       files_["fonts/outfit.woff2"].second},
      {L"https://app.corvane.invalid/missing.js", 404, L"", ""},
      {L"https://app.corvane.invalid.evil.example/index.html", 404, L"", ""},
  };
  for (const Case& c : cases) {
    wchar_t headers[512] = {};
    char body[512] = {};
    int size = 0;
    EXPECT_EQ(request(c.uri, headers, 512, body, 512, &size), c.status) << c.uri;
    EXPECT_STREQ(headers, c.headers);
    // `size` bounds the string, so the font's zero byte is compared and does not end it.
    EXPECT_EQ(std::string(body, size), c.body) << c.uri;
  }
  // The foreign look-alike never reached the files.
  EXPECT_EQ(served_paths_, "index.html;assets/app.js;fonts/outfit.woff2;missing.js;");
}

TEST_F(WebView2View, RefusesOtherOriginsAndNewWindows) {
  register_webview2_runtime(&runtime_folder_);
  start(false);
  auto navigate = fake<int (*)(LPCWSTR)>("fake_navigate");
  // Only our own origin is let through. A look-alike host with our name as a prefix and a file URL
  // are both refused, like the plain foreign site.
  EXPECT_EQ(navigate(L"https://app.corvane.invalid/login"), 1);
  EXPECT_EQ(navigate(L"https://example.com/"), 0);
  EXPECT_EQ(navigate(L"https://app.corvane.invalid.evil.example/"), 0);
  EXPECT_EQ(navigate(L"file:///C:/windows/win.ini"), 0);
  auto new_window = fake<int (*)(LPCWSTR)>("fake_new_window");
  // new_window gives the same answer whether the target is our own origin or a foreign one.
  EXPECT_EQ(new_window(L"https://app.corvane.invalid/index.html"), 1);
  EXPECT_EQ(new_window(L"https://example.com/"), 1);
}

// The view only carries texts: our page's text to the bridge, the bridge's reply back as text.
// A text too long for any command is refused before it is converted: the bridge sees its start.
TEST_F(WebView2View, AnOverlongMessageIsRefusedUnconverted) {
  register_webview2_runtime(&runtime_folder_);
  start(false);
  auto post = fake<void (*)(LPCWSTR, LPCWSTR)>("fake_post_from_page");
  std::wstring text = LR"({"id":5,"op":"invoke","command":"vpn_status","args":{"a":")";
  // Pads with 'x' to one past the limit. Every character is ASCII, so the wide count equals the
  // UTF-8 byte count and refused_length should equal text.size().
  text.resize(corvane::platform::kMaxBridgeMessageBytes + 1, L'x');
  post(L"https://app.corvane.invalid/index.html", text.c_str());
  // Waits until the refusal's reply has reached the page.
  ASSERT_TRUE(pump_until([&] { return !query("page_messages").empty(); }));
  // handle_message was never called.
  EXPECT_TRUE(bridge_.last_message.empty());
  EXPECT_EQ(bridge_.refused_length, text.size());
  EXPECT_EQ(bridge_.refused_head.rfind(R"({"id":5,)", 0), 0u) << bridge_.refused_head;
}

TEST_F(WebView2View, BridgeCarriesOurPagesTextsAndIgnoresOthers) {
  register_webview2_runtime(&runtime_folder_);
  start(false);
  auto post = fake<void (*)(LPCWSTR, LPCWSTR)>("fake_post_from_page");
  auto post_value = fake<void (*)(LPCWSTR, LPCWSTR)>("fake_post_value_from_page");
  post(L"https://example.com/", LR"({"id":1,"op":"invoke","command":"vpn_status"})");
  post_value(L"https://app.corvane.invalid/index.html", LR"({"id":1,"op":"invoke"})");
  // A foreign origin and a non-text value are both dropped before the bridge sees them, so this is
  // checked without pumping.
  EXPECT_TRUE(bridge_.last_message.empty()) << "a foreign page or a non-text message reached it";
  post(L"https://app.corvane.invalid/index.html",
       LR"({"id":2,"op":"invoke","command":"vpn_status","args":{}})");
  // The reply comes from the bridge's detached thread, so the loop must run before it arrives.
  ASSERT_TRUE(pump_until([&] { return !query("page_messages").empty(); }));
  // The fake records each reply followed by a newline.
  EXPECT_EQ(query("page_messages"),
            LR"({"id":2,"ok":true})"
            L"\n");
  EXPECT_EQ(bridge_.last_message, R"({"id":2,"op":"invoke","command":"vpn_status","args":{}})");

  // The script is replaced only when the bridge's changes (after a store write), so a reload
  // sees the new snapshot.
  post(L"https://app.corvane.invalid/", LR"({"id":3,"op":"invoke","command":"vpn_status"})");
  // With the script text unchanged, the fake's script record is expected to stay as it is.
  EXPECT_EQ(query("scripts"), L"1/0");
  bridge_.script = "window.corvaneTest = 2;";
  post(L"https://app.corvane.invalid/", LR"({"id":4,"op":"store.set","key":"k","value":"v"})");
  // After the bridge's script text changes and a store write is posted, the record moves and the
  // new text is installed.
  EXPECT_EQ(query("scripts"), L"2/1");
  EXPECT_EQ(query("script"), L"window.corvaneTest = 2;");
}

// The page's vpn_status answered by the program's own bridge and dispatcher, through the view.
TEST_F(WebView2View, VpnStatusIsAnsweredByTheRealDispatcher) {
  // Wires the program's own manager, tunnel, dispatcher, store and bridge. The manager's program
  // path names a file that is never created.
  register_webview2_runtime(&runtime_folder_);
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / "corvane-webview2-view-test";
  // The data folder is emptied first, so a store left by an earlier run cannot change the answers.
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  {
    corvane::vpn::SingBoxManager manager(data / "no-sing-box.exe", data);
    corvane::vpn::ManagerProcess process(manager);
    corvane::vpn::Tunnel tunnel(process, nullptr, corvane::vpn::TunnelSeams{});
    corvane::commands::Runtime runtime;
    corvane::commands::Dispatcher dispatcher(tunnel, runtime);
    const corvane::platform::Protector protector(data);
    corvane::app::KeyValueStore store(data / "store.json", protector);
    corvane::app::Bridge bridge(
        [&dispatcher](std::string_view name, std::string_view args, BridgeAnswer answer) {
          return dispatcher.dispatch(name, args, std::move(answer));
        },
        store, "window.corvaneBridge = corvaneSnapshot;");
    callbacks_.bridge = &bridge;
    start(false);
    auto post = fake<void (*)(LPCWSTR, LPCWSTR)>("fake_post_from_page");
    post(L"https://app.corvane.invalid/index.html",
         LR"({"id":41,"op":"invoke","command":"vpn_status","args":{}})");
    post(L"https://app.corvane.invalid/index.html",
         LR"({"id":42,"op":"invoke","command":"no_such_command","args":{}})");
    // Two replies are expected, counted by their trailing newlines.
    ASSERT_TRUE(pump_until([&] {
      const std::wstring replies = query("page_messages");
      return std::count(replies.begin(), replies.end(), L'\n') == 2;
    }));
    const std::wstring replies = query("page_messages");
    // Only the start of the status value is matched.
    EXPECT_NE(replies.find(LR"({"id":41,"ok":true,"value":{"state":"disconnected","server":null,)"),
              std::wstring::npos)
        << std::string(replies.begin(), replies.end());
    EXPECT_NE(replies.find(LR"({"id":42,"ok":false,"error":"unknown command: no_such_command"})"),
              std::wstring::npos)
        << std::string(replies.begin(), replies.end());
    view_.reset();  // before the bridge it answers through
  }
  // Removed after the block, once the store and the manager have been destroyed.
  std::filesystem::remove_all(data);
}

TEST_F(WebView2View, WithoutRuntimeTheWindowSaysWhatIsMissing) {
  // Passing nullptr clears every key, so no runtime is registered anywhere.
  register_webview2_runtime(nullptr);
  start(false);
  EXPECT_FALSE(view_->has_runtime());
  // The notice is looked up as the parent's first STATIC child.
  HWND notice = FindWindowExW(parent_, nullptr, L"STATIC", nullptr);
  ASSERT_NE(notice, nullptr);
  wchar_t text[512] = {};
  GetWindowTextW(notice, text, 512);
  EXPECT_EQ(std::wstring(text).rfind(L"Corvane needs the Microsoft Edge WebView2 Runtime", 0), 0U)
      << "notice: " << std::string(text, text + wcslen(text));
  EXPECT_NE(std::wstring(text).find(L"https://go.microsoft.com/fwlink/p/?LinkId=2124703"),
            std::wstring::npos);
  // Shown with the window: a visible child of it.
  EXPECT_NE(GetWindowLongW(notice, GWL_STYLE) & WS_VISIBLE, 0);
}

}  // namespace
