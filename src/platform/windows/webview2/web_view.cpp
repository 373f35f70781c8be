/*
 * Builds the WebView2 view in a chain of asynchronous steps: load a runtime, create an
 * environment, create a controller, then wire up the handlers and navigate to the start page on
 * the page origin. Any failure along the chain falls back to the missing-runtime notice. Callbacks
 * that may run after destruction capture a shared alive flag, which the destructor clears.
 * Requests on the origin are served from the app's callbacks, and navigation off it is cancelled.
 * Bridge messages go to the bridge, and its answers return through post onto the window thread.
 */
#include "platform/windows/webview2/web_view.h"

#include <objbase.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <utility>

#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/missing_runtime_notice.h"
#include "platform/windows/webview2/page_origin.h"
#include "platform/windows/webview2/runtime_discovery.h"
#include "platform/windows/wide.h"

namespace corvane::platform::windows::webview2 {

namespace {

// A string the runtime allocated, freed with CoTaskMemFree.
// Enough of a message's start to read its id.
constexpr std::size_t kBridgeHeadUnits = 32;

// Takes ownership of text: it is converted to UTF-8 and freed here, so the caller must not free it
// again. Null gives an empty string.
std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

class View final : public WebView2View {
 public:
  explicit View(ViewConfig config) : config_(std::move(config)) {}
  ~View() override {
    *alive_ = false;
    if (controller_) controller_->Close();
  }

  void begin() {
    std::string error;
    factory_ = find_runtime(config_.program_folder, error);
    if (!factory_) {
      std::fprintf(stderr, "corvane: %s\n", error.c_str());
      return give_up();
    }
    // The lambda holds its own copy of the shared flag, so it can tell whether the view still
    // exists when it finally runs.
    auto alive = alive_;
    HRESULT started = factory_->create(
        config_.user_data_folder,
        EnvironmentCreated::make([this, alive](HRESULT result, ICoreWebView2Environment* created) {
          if (*alive) on_environment(result, created);
          return S_OK;
        }).get());
    if (FAILED(started)) give_up();
  }

  void fit() override {
    if (!controller_) return;
    RECT area{};
    GetClientRect(config_.parent, &area);
    controller_->put_Bounds(area);
  }

  // Only give_up creates the notice, so a view still being created counts as having a runtime.
  bool has_runtime() const override { return notice_ == nullptr; }

  // Navigation never leaves our origin, so the top document the message reaches is our page.
  // Posted as a string, which the page's bridge parses as it parses replies: data, never script.
  bool send_page_message(std::string_view json) override {
    // navigated_ turns true only once Navigate has been accepted, so messages sent before that are
    // refused.
    if (!view_ || !navigated_) {
      return false;
    }
    return SUCCEEDED(view_->PostWebMessageAsString(to_wide(std::string(json)).c_str()));
  }

 private:
  void give_up() {
    // Several failure paths may arrive here, but only the first one creates a notice.
    if (notice_ == nullptr) notice_ = show_missing_runtime_notice(config_.parent);
  }

  void on_environment(HRESULT result, ICoreWebView2Environment* created) {
    if (FAILED(result) || created == nullptr) return give_up();
    // The pointer handed to the callback is AddRef'd before it is stored, so environment_ holds a
    // reference that outlives the callback.
    created->AddRef();
    environment_ = Ref<ICoreWebView2Environment>(created);
    auto alive = alive_;
    HRESULT started = environment_->CreateCoreWebView2Controller(
        config_.parent,
        ControllerCreated::make([this, alive](HRESULT outcome, ICoreWebView2Controller* made) {
          if (*alive) on_controller(outcome, made);
          return S_OK;
        }).get());
    if (FAILED(started)) give_up();
  }

  void on_controller(HRESULT result, ICoreWebView2Controller* made) {
    if (FAILED(result) || made == nullptr) return give_up();
    made->AddRef();
    controller_ = Ref<ICoreWebView2Controller>(made);
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) return give_up();
    fit();
    apply_settings();
    // One token serves every registration, because no handler is ever removed.
    EventToken token{};
    view_->AddWebResourceRequestedFilter(kPageFilter, kWebResourceContextAll);
    view_->add_WebResourceRequested(WebResourceRequested::make([this](ICoreWebView2*, auto* args) {
                                      return serve(args);
                                    }).get(),
                                    &token);
    view_->add_NavigationStarting(NavigationStarting::make([](ICoreWebView2*, auto* args) {
                                    return keep_on_page(args);
                                  }).get(),
                                  &token);
    view_->add_NewWindowRequested(
        NewWindowRequested::make([](ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs* args) {
          // Handled without a new window: the request is dropped.
          args->put_Handled(TRUE);
          return S_OK;
        }).get(),
        &token);
    auto alive = alive_;
    view_->add_NavigationCompleted(NavigationCompleted::make([this, alive](ICoreWebView2*, auto*) {
                                     config_.post([this, alive] {
                                       if (*alive && config_.loaded) config_.loaded();
                                     });
                                     return S_OK;
                                   }).get(),
                                   &token);
    view_->add_WebMessageReceived(WebMessageReceived::make([this](ICoreWebView2*, auto* args) {
                                    return receive(args);
                                  }).get(),
                                  &token);
    install_bridge_script();
    // kPageOrigin, a slash and start_page, so the start page reaches serve like any other request
    // on the origin.
    const std::string start = std::string(kPageOrigin) + "/" + config_.start_page;
    navigated_ = SUCCEEDED(view_->Navigate(to_wide(start).c_str()));
  }

  void apply_settings() {
    Ref<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
    const BOOL developer = config_.developer_features ? TRUE : FALSE;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(developer);
    settings->put_AreDefaultContextMenusEnabled(developer);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // Accelerator keys are set through the Settings3 interface. A runtime without that interface
    // keeps its default.
    Ref<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings->QueryInterface(kIidSettings3, reinterpret_cast<void**>(keys.put()))) &&
        keys) {
      keys->put_AreBrowserAcceleratorKeysEnabled(developer);
    }
  }

  static HRESULT keep_on_page(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string target = take_string(uri);
    // Anything off the origin is cancelled, including look-alike hosts and plain http. Page URIs
    // proceed untouched.
    if (!is_page_uri(target)) {
      std::fprintf(stderr, "corvane: refused navigation to %s\n", target.c_str());
      args->put_Cancel(TRUE);
    }
    return S_OK;
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR raw_uri = nullptr;
    request->get_Uri(&raw_uri);
    const std::string uri = take_string(raw_uri);
    std::optional<ServedFile> file;
    // A URI off the origin or a missing serve callback leaves file empty, and the request is
    // answered with 404.
    if (is_page_uri(uri) && config_.callbacks->serve) {
      file = config_.callbacks->serve(page_path(uri));
    }
    Ref<ICoreWebView2WebResourceResponse> response;
    if (file) {
      IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                        static_cast<UINT>(file->bytes.size()));
      const std::wstring headers = L"Content-Type: " + to_wide(file->content_type);
      environment_->CreateWebResourceResponse(body, 200, L"OK", headers.c_str(), response.put());
      // Only this function's reference to the stream is released. The response made above keeps
      // its own, as COM rules require.
      if (body != nullptr) body->Release();
    } else {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    }
    if (response) args->put_Response(response.get());
    return S_OK;
  }

  // Every page gets the store as it is now; replaced after each write so a reload sees it.
  void install_bridge_script() {
    std::string source = config_.callbacks->bridge->page_script();
    // Unchanged script text is not reinstalled, so calling this after every message costs nothing
    // when the store did not change.
    if (source.empty() || source == script_) return;
    script_ = std::move(source);
    // The previous script is removed first; otherwise later documents would run both the old and
    // the new script.
    if (!script_id_.empty()) {
      view_->RemoveScriptToExecuteOnDocumentCreated(script_id_.c_str());
      script_id_.clear();
    }
    const std::wstring script = to_wide(script_);
    auto alive = alive_;
    view_->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), ScriptAdded::make([this, alive](HRESULT result, LPCWSTR id) {
                          // The id is recorded only when adding succeeded, so a later replacement
                          // removes only a script that was actually added.
                          if (*alive && SUCCEEDED(result) && id != nullptr) script_id_ = id;
                          return S_OK;
                        }).get());
  }

  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    args->get_Source(&raw_source);
    const std::string source = take_string(raw_source);
    // Messages from any document not on the page origin are dropped without an answer.
    if (!is_page_uri(source)) {
      std::fprintf(stderr, "corvane: refused a bridge call from %s\n", source.c_str());
      return S_OK;
    }
    // The page posts JSON text; anything else is not a message of ours and gets no answer.
    LPWSTR raw_text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw_text)) || raw_text == nullptr) return S_OK;
    auto alive = alive_;
    auto post = config_.post;
    // Replies may be produced on other threads. Each reply is posted back to the window thread and
    // dropped if the view is gone or has no web view.
    BridgeReply reply = [this, alive, post](std::string text) {
      post([this, alive, text = std::move(text)] {
        if (*alive && view_) view_->PostWebMessageAsString(to_wide(text).c_str());
      });
    };
    // Each UTF-16 unit is at least one byte of UTF-8: a text this long is refused unconverted.
    const std::size_t units = std::wcslen(raw_text);
    if (units > kMaxBridgeMessageBytes) {
      // Only the head is converted, and raw_text is freed directly because take_string is not used
      // on this path.
      const std::string head = to_utf8(std::wstring(raw_text, kBridgeHeadUnits));
      CoTaskMemFree(raw_text);
      config_.callbacks->bridge->refuse_too_large(head, units, std::move(reply));
      return S_OK;
    }
    // take_string frees raw_text before the call. handle_message may answer at once or later
    // through reply.
    config_.callbacks->bridge->handle_message(take_string(raw_text), std::move(reply));
    // A store write the message asked for is done by now; pages loaded later must see it.
    install_bridge_script();
    return S_OK;
  }

  ViewConfig config_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<EnvironmentFactory> factory_;
  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  std::string script_;  // the bridge script as last handed to pages
  std::wstring script_id_;
  bool navigated_ = false;
  HWND notice_ = nullptr;
};

}  // namespace

std::unique_ptr<WebView2View> start_web_view(ViewConfig config) {
  auto view = std::make_unique<View>(std::move(config));
  view->begin();
  return view;
}

}  // namespace corvane::platform::windows::webview2
