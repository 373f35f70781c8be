// Test-only WebView2 runtime: an EmbeddedBrowserWebView.dll with the environment-creation
// export, implementing just enough of the declared interfaces to drive the host's web view under
// Wine. There is no browser: the test plays the page through the fake_* exports below (ask for a
// file, navigate, open a window, post a message) and reads back what the host did.

#include <windows.h>

#include <objidl.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/windows/webview2/interfaces.h"

namespace {

namespace wv = corvane::platform::windows::webview2;

// Base for every fake COM object here. The count starts at 1 for the creator, and QueryInterface
// answers IUnknown, the given IID and whatever also_answers adds. It always hands back the same
// Interface pointer, and Release deletes the object at zero.
template <typename Interface, const GUID& kIid>
class Object : public Interface {
 public:
  // Virtual so that Release's delete this runs the most-derived destructor, for example Response
  // releasing its stream.
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid) || also_answers(iid)) {
      *out = static_cast<Interface*>(this);
      // The pointer handed out counts as a new reference, which the caller releases.
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Atomic so that AddRef and Release called from different threads do not lose a count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is taken before deleting, because the member no longer exists after
    // delete this.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Lets a subclass answer further IIDs with the same pointer, such as older interfaces that its
  // own interface extends.
  virtual bool also_answers(REFIID) { return false; }

 private:
  std::atomic<ULONG> references_{1};
};

// Fills a declared interface method the host is not expected to call with a body that returns
// E_NOTIMPL. This lets each class list its whole vtable in declaration order.
#define UNUSED_METHOD(name, ...)                         \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { \
    return E_NOTIMPL;                                    \
  }

// Strings returned through COM out-parameters must be CoTaskMemAlloc'd, because the caller frees
// them with CoTaskMemFree. The size includes the terminator, so L"ab" takes 3 wchar_t; on
// allocation failure this returns null.
LPWSTR copy_out(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) lstrcpyW(out, text.c_str());
  return out;
}

// What the host did, for the test to read.
struct State {
  // The last filter the host registered; each call replaces it.
  std::wstring filter;
  // The last URI passed to Navigate.
  std::wstring navigated;
  // The last script added; how many were added and removed is counted separately.
  std::wstring script;
  int scripts_added = 0;
  int scripts_removed = 0;
  // -1 means the host never set the flag, so the "settings" query can tell unset apart from FALSE
  // (0) and TRUE (1).
  BOOL devtools = -1, context_menus = -1, accelerators = -1, host_objects = -1;
  RECT bounds{};
  // Every text passed to PostWebMessageAsString, in arrival order.
  std::vector<std::wstring> page_messages;
  // Each handler slot is filled through keep() and holds one reference. A slot stays null until
  // the host registers a handler, and the fake_* exports invoke what is stored.
  wv::ICoreWebView2WebResourceRequestedEventHandler* on_request = nullptr;
  wv::ICoreWebView2NavigationStartingEventHandler* on_navigation = nullptr;
  wv::ICoreWebView2NewWindowRequestedEventHandler* on_new_window = nullptr;
  wv::ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
  wv::ICoreWebView2NavigationCompletedEventHandler* on_completed = nullptr;
  // What stands for the runtime's browser processes: environments the host still holds, and
  // controllers made and not yet closed.
  int environments_alive = 0;
  // Falls on Close or on destruction, whichever comes first.
  int controllers_open = 0;
  // Never falls, so a test can count controllers created over the whole run.
  int controllers_made = 0;
};
// One process-wide state shared by every object and every export; nothing in this file resets it
// between tests.
State state;

// Only the four setters whose values tests check record into state. The other setters accept and
// ignore their value, and the getters are not implemented.
class Settings final : public Object<wv::ICoreWebView2Settings3, wv::kIidSettings3> {
 public:
  UNUSED_METHOD(get_IsScriptEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return S_OK; }
  UNUSED_METHOD(get_IsWebMessageEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }
  UNUSED_METHOD(get_AreDefaultScriptDialogsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return S_OK; }
  UNUSED_METHOD(get_IsStatusBarEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
  UNUSED_METHOD(get_AreDevToolsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    state.devtools = value;
    return S_OK;
  }
  UNUSED_METHOD(get_AreDefaultContextMenusEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    state.context_menus = value;
    return S_OK;
  }
  UNUSED_METHOD(get_AreHostObjectsAllowed, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
    state.host_objects = value;
    return S_OK;
  }
  UNUSED_METHOD(get_IsZoomControlEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return S_OK; }
  UNUSED_METHOD(get_IsBuiltInErrorPageEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return S_OK; }
  UNUSED_METHOD(get_UserAgent, LPWSTR*)
  UNUSED_METHOD(put_UserAgent, LPCWSTR)
  UNUSED_METHOD(get_AreBrowserAcceleratorKeysEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    state.accelerators = value;
    return S_OK;
  }

 protected:
  // The Settings3 interface extends Settings and Settings2, so the same pointer answers queries
  // for either.
  bool also_answers(REFIID iid) override {
    return IsEqualIID(iid, wv::kIidSettings) || IsEqualIID(iid, wv::kIidSettings2);
  }
};

class Response final
    : public Object<wv::ICoreWebView2WebResourceResponse, wv::kIidWebResourceResponse> {
 public:
  // Holds its own reference on the stream for its whole lifetime. Null content is allowed and
  // yields no body.
  Response(IStream* content, int status, std::wstring headers)
      : content_(content), status_(status), headers_(std::move(headers)) {
    if (content_ != nullptr) content_->AddRef();
  }
  ~Response() override {
    if (content_ != nullptr) content_->Release();
  }
  // Hands out another reference, which the caller must release, as fake_request does.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = content_;
    if (content_ != nullptr) content_->AddRef();
    return S_OK;
  }
  UNUSED_METHOD(put_Content, IStream*)
  UNUSED_METHOD(get_Headers, wv::ICoreWebView2HttpResponseHeaders**)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status_;
    return S_OK;
  }
  UNUSED_METHOD(put_StatusCode, int)
  UNUSED_METHOD(get_ReasonPhrase, LPWSTR*)
  UNUSED_METHOD(put_ReasonPhrase, LPCWSTR)
  const std::wstring& headers() const { return headers_; }

 private:
  IStream* content_;
  int status_;
  std::wstring headers_;
};

class Request final
    : public Object<wv::ICoreWebView2WebResourceRequest, wv::kIidWebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = copy_out(uri_);
    return S_OK;
  }
  UNUSED_METHOD(put_Uri, LPCWSTR)
  UNUSED_METHOD(get_Method, LPWSTR*)
  UNUSED_METHOD(put_Method, LPCWSTR)
  UNUSED_METHOD(get_Content, IStream**)
  UNUSED_METHOD(put_Content, IStream*)
  UNUSED_METHOD(get_Headers, wv::ICoreWebView2HttpRequestHeaders**)

 private:
  std::wstring uri_;
};

// Owns its Request from construction, and any Response the host puts, releasing both when its last
// reference goes.
class RequestArgs final : public Object<wv::ICoreWebView2WebResourceRequestedEventArgs,
                                        wv::kIidWebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  ~RequestArgs() override {
    request_->Release();
    if (response_ != nullptr) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv::ICoreWebView2WebResourceRequest** out) override {
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  UNUSED_METHOD(get_Response, wv::ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(wv::ICoreWebView2WebResourceResponse* response) override {
    // The new response is AddRef'd before the old one is released, so putting the same response
    // twice does not free it in between.
    if (response != nullptr) response->AddRef();
    if (response_ != nullptr) response_->Release();
    // The concrete type is kept so that fake_request can read headers(), which the interface
    // offers no working getter for here.
    response_ = static_cast<Response*>(response);  // only ever one made by this runtime
    return S_OK;
  }
  UNUSED_METHOD(GetDeferral, wv::ICoreWebView2Deferral**)
  UNUSED_METHOD(get_ResourceContext, wv::WebResourceContext*)
  Response* response() const { return response_; }

 private:
  Request* request_;
  Response* response_ = nullptr;
};

// cancelled starts FALSE, so a handler that never calls put_Cancel lets the navigation go on.
class NavigationArgs final : public Object<wv::ICoreWebView2NavigationStartingEventArgs,
                                           wv::kIidNavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = copy_out(uri_);
    return S_OK;
  }
  UNUSED_METHOD(get_IsUserInitiated, BOOL*)
  UNUSED_METHOD(get_IsRedirected, BOOL*)
  UNUSED_METHOD(get_RequestHeaders, wv::ICoreWebView2HttpRequestHeaders**)
  UNUSED_METHOD(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  UNUSED_METHOD(get_NavigationId, UINT64*)
  BOOL cancelled = FALSE;

 private:
  std::wstring uri_;
};

// handled starts FALSE; fake_new_window reports 1 only if the host set it.
class NewWindowArgs final : public Object<wv::ICoreWebView2NewWindowRequestedEventArgs,
                                          wv::kIidNewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = copy_out(uri_);
    return S_OK;
  }
  UNUSED_METHOD(put_NewWindow, wv::ICoreWebView2*)
  UNUSED_METHOD(get_NewWindow, wv::ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  UNUSED_METHOD(get_Handled, BOOL*)
  UNUSED_METHOD(get_IsUserInitiated, BOOL*)
  UNUSED_METHOD(GetDeferral, wv::ICoreWebView2Deferral**)
  UNUSED_METHOD(get_WindowFeatures, wv::ICoreWebView2WindowFeatures**)
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
};

class MessageArgs final : public Object<wv::ICoreWebView2WebMessageReceivedEventArgs,
                                        wv::kIidWebMessageReceivedEventArgs> {
 public:
  // `is_string`: the page posted `value` as a string; else `value` is the JSON of what it posted.
  MessageArgs(std::wstring source, std::wstring value, bool is_string)
      : source_(std::move(source)), value_(std::move(value)), is_string_(is_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = copy_out(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    if (!is_string_) {
      *out = copy_out(value_);
      return S_OK;
    }
    std::wstring quoted = L"\"";
    for (wchar_t c : value_) {
      if (c == L'"' || c == L'\\') quoted += L'\\';
      quoted += c;
    }
    *out = copy_out(quoted + L"\"");
    return S_OK;
  }
  // As the runtime does: only a string posted by the page can be had as a string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = nullptr;
    // out was nulled first, so on failure the caller holds no string to free.
    if (!is_string_) return E_INVALIDARG;
    *out = copy_out(value_);
    return S_OK;
  }

 private:
  std::wstring source_, value_;
  bool is_string_;
};

// Replaces the handler in a state slot, taking the new reference before dropping the old one.
// Re-registering the same handler therefore keeps it alive, and passing null empties the slot.
template <typename Handler>
void keep(Handler*& slot, Handler* handler) {
  if (handler != nullptr) handler->AddRef();
  if (slot != nullptr) slot->Release();
  slot = handler;
}

// A single instance shared through the_view, with every registration landing in state. Each
// event's slot holds one handler, so each event gets a fixed token.
class WebView final : public Object<wv::ICoreWebView2, wv::kIidWebView> {
 public:
  // Each call makes a fresh Settings whose only reference goes to the caller; all of them write
  // into the same state.
  HRESULT STDMETHODCALLTYPE get_Settings(wv::ICoreWebView2Settings** out) override {
    *out = new Settings();
    return S_OK;
  }
  UNUSED_METHOD(get_Source, LPWSTR*)
  // The page loads at once: its navigation completes inside the call.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    state.navigated = uri;
    // The completion handler is called with null args, so only the sender is available to it.
    if (state.on_completed != nullptr) state.on_completed->Invoke(this, nullptr);
    return S_OK;
  }
  UNUSED_METHOD(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      wv::ICoreWebView2NavigationStartingEventHandler* h, wv::EventToken* token) override {
    keep(state.on_navigation, h);
    // Fixed tokens per event: navigation 1, message 2, new window 3, resource request 4, completed
    // 5. The matching remove_* methods are not implemented.
    token->value = 1;
    return S_OK;
  }
  UNUSED_METHOD(remove_NavigationStarting, wv::EventToken)
  UNUSED_METHOD(add_ContentLoading, wv::ICoreWebView2ContentLoadingEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_ContentLoading, wv::EventToken)
  UNUSED_METHOD(add_SourceChanged, wv::ICoreWebView2SourceChangedEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_SourceChanged, wv::EventToken)
  UNUSED_METHOD(add_HistoryChanged, wv::ICoreWebView2HistoryChangedEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_HistoryChanged, wv::EventToken)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      wv::ICoreWebView2NavigationCompletedEventHandler* h, wv::EventToken* token) override {
    keep(state.on_completed, h);
    token->value = 5;
    return S_OK;
  }
  UNUSED_METHOD(remove_NavigationCompleted, wv::EventToken)
  UNUSED_METHOD(add_FrameNavigationStarting, wv::ICoreWebView2NavigationStartingEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_FrameNavigationStarting, wv::EventToken)
  UNUSED_METHOD(add_FrameNavigationCompleted, wv::ICoreWebView2NavigationCompletedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_FrameNavigationCompleted, wv::EventToken)
  UNUSED_METHOD(add_ScriptDialogOpening, wv::ICoreWebView2ScriptDialogOpeningEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_ScriptDialogOpening, wv::EventToken)
  UNUSED_METHOD(add_PermissionRequested, wv::ICoreWebView2PermissionRequestedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_PermissionRequested, wv::EventToken)
  UNUSED_METHOD(add_ProcessFailed, wv::ICoreWebView2ProcessFailedEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_ProcessFailed, wv::EventToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    state.script = script;
    ++state.scripts_added;
    // Ids run script-1, script-2 and so on, derived from the shared count of scripts added.
    const std::wstring id = L"script-" + std::to_wstring(state.scripts_added);
    // Completion is reported inside the call, before AddScriptToExecuteOnDocumentCreated returns.
    if (done != nullptr) done->Invoke(S_OK, id.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    // The id passed in is not checked, only counted, so the "scripts" query reads added/removed,
    // for example 2/1.
    ++state.scripts_removed;
    return S_OK;
  }
  UNUSED_METHOD(ExecuteScript, LPCWSTR, wv::ICoreWebView2ExecuteScriptCompletedHandler*)
  UNUSED_METHOD(CapturePreview, int, IStream*, wv::ICoreWebView2CapturePreviewCompletedHandler*)
  UNUSED_METHOD(Reload)
  // The page's bridge reads texts: the host has no reason to post anything else.
  UNUSED_METHOD(PostWebMessageAsJson, LPCWSTR)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    // The "page_messages" query later joins these, each followed by a newline.
    state.page_messages.emplace_back(text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      wv::ICoreWebView2WebMessageReceivedEventHandler* h, wv::EventToken* token) override {
    keep(state.on_message, h);
    token->value = 2;
    return S_OK;
  }
  UNUSED_METHOD(remove_WebMessageReceived, wv::EventToken)
  UNUSED_METHOD(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                wv::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  UNUSED_METHOD(get_BrowserProcessId, UINT32*)
  UNUSED_METHOD(get_CanGoBack, BOOL*)
  UNUSED_METHOD(get_CanGoForward, BOOL*)
  UNUSED_METHOD(GoBack)
  UNUSED_METHOD(GoForward)
  UNUSED_METHOD(GetDevToolsProtocolEventReceiver, LPCWSTR,
                wv::ICoreWebView2DevToolsProtocolEventReceiver**)
  UNUSED_METHOD(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      wv::ICoreWebView2NewWindowRequestedEventHandler* h, wv::EventToken* token) override {
    keep(state.on_new_window, h);
    token->value = 3;
    return S_OK;
  }
  UNUSED_METHOD(remove_NewWindowRequested, wv::EventToken)
  UNUSED_METHOD(add_DocumentTitleChanged, wv::ICoreWebView2DocumentTitleChangedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_DocumentTitleChanged, wv::EventToken)
  UNUSED_METHOD(get_DocumentTitle, LPWSTR*)
  UNUSED_METHOD(AddHostObjectToScript, LPCWSTR, VARIANT*)
  UNUSED_METHOD(RemoveHostObjectFromScript, LPCWSTR)
  UNUSED_METHOD(OpenDevToolsWindow)
  UNUSED_METHOD(add_ContainsFullScreenElementChanged,
                wv::ICoreWebView2ContainsFullScreenElementChangedEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_ContainsFullScreenElementChanged, wv::EventToken)
  UNUSED_METHOD(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      wv::ICoreWebView2WebResourceRequestedEventHandler* h, wv::EventToken* token) override {
    keep(state.on_request, h);
    token->value = 4;
    return S_OK;
  }
  UNUSED_METHOD(remove_WebResourceRequested, wv::EventToken)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          wv::WebResourceContext) override {
    // Only the latest filter is kept, and the resource context is ignored.
    state.filter = uri;
    return S_OK;
  }
  UNUSED_METHOD(RemoveWebResourceRequestedFilter, LPCWSTR, wv::WebResourceContext)
  UNUSED_METHOD(add_WindowCloseRequested, wv::ICoreWebView2WindowCloseRequestedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_WindowCloseRequested, wv::EventToken)
};

// Created on the first get_CoreWebView2 call and then kept for the process, with the global
// holding one reference. The fake_* exports pass it as the sender, and fake_request answers 0
// while it is null.
WebView* the_view = nullptr;

// Construction counts a controller as open and made. Close or destruction, whichever comes first,
// counts it closed, and closed_ keeps that decrement to one.
class Controller final : public Object<wv::ICoreWebView2Controller, wv::kIidController> {
 public:
  Controller() {
    ++state.controllers_open;
    ++state.controllers_made;
  }
  ~Controller() override {
    if (!closed_) --state.controllers_open;
  }
  UNUSED_METHOD(get_IsVisible, BOOL*)
  UNUSED_METHOD(put_IsVisible, BOOL)
  UNUSED_METHOD(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    // Records the last bounds; the "bounds" query reports width x height, so {0,0,320,580} reads
    // 320x580.
    state.bounds = bounds;
    return S_OK;
  }
  UNUSED_METHOD(get_ZoomFactor, double*)
  UNUSED_METHOD(put_ZoomFactor, double)
  UNUSED_METHOD(add_ZoomFactorChanged, wv::ICoreWebView2ZoomFactorChangedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_ZoomFactorChanged, wv::EventToken)
  UNUSED_METHOD(SetBoundsAndZoomFactor, RECT, double)
  UNUSED_METHOD(MoveFocus, int)
  UNUSED_METHOD(add_MoveFocusRequested, wv::ICoreWebView2MoveFocusRequestedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_MoveFocusRequested, wv::EventToken)
  UNUSED_METHOD(add_GotFocus, wv::ICoreWebView2FocusChangedEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_GotFocus, wv::EventToken)
  UNUSED_METHOD(add_LostFocus, wv::ICoreWebView2FocusChangedEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_LostFocus, wv::EventToken)
  UNUSED_METHOD(add_AcceleratorKeyPressed, wv::ICoreWebView2AcceleratorKeyPressedEventHandler*,
                wv::EventToken*)
  UNUSED_METHOD(remove_AcceleratorKeyPressed, wv::EventToken)
  UNUSED_METHOD(get_ParentWindow, HWND*)
  UNUSED_METHOD(put_ParentWindow, HWND)
  UNUSED_METHOD(NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!closed_) --state.controllers_open;
    closed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::ICoreWebView2** out) override {
    // Every controller hands out the same WebView, so views from several controllers share
    // handlers and state.
    if (the_view == nullptr) the_view = new WebView();
    // This reference is the caller's; the global keeps its own.
    the_view->AddRef();
    *out = the_view;
    return S_OK;
  }

 private:
  bool closed_ = false;
};

class Environment final : public Object<wv::ICoreWebView2Environment, wv::kIidEnvironment> {
 public:
  // environments_alive rises here and falls in the destructor, so it counts environments the host
  // has not fully released.
  Environment() { ++state.environments_alive; }
  ~Environment() override { --state.environments_alive; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    // A parent that is not a window fails synchronously, and the completion handler is never
    // called.
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto* controller = new Controller();
    // The handler runs inside this call and must AddRef the controller to keep it, since the
    // creator's reference is dropped right after.
    done->Invoke(S_OK, controller);
    controller->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                            wv::ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, headers != nullptr ? headers : L"");
    return S_OK;
  }
  UNUSED_METHOD(get_BrowserVersionString, LPWSTR*)
  UNUSED_METHOD(add_NewBrowserVersionAvailable,
                wv::ICoreWebView2NewBrowserVersionAvailableEventHandler*, wv::EventToken*)
  UNUSED_METHOD(remove_NewBrowserVersionAvailable, wv::EventToken)
};

// Copies at most capacity-1 characters plus a terminator when a buffer is given, and returns the
// full length either way. A caller can therefore pass a null buffer or spot truncation: length 10
// into capacity 4 copies 3 characters and returns 10.
int copy_text(const std::wstring& text, wchar_t* out, int capacity) {
  if (out != nullptr && capacity > 0) lstrcpynW(out, text.c_str(), capacity);
  return static_cast<int>(text.size());
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_kind, LPCWSTR user_data_folder, IUnknown*,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Only the installed runtime kind, with a user data folder and a handler, is accepted. Anything
  // else is refused without invoking the handler, and the first argument is ignored.
  if (handler == nullptr || user_data_folder == nullptr ||
      runtime_kind != wv::kRuntimeKindInstalled) {
    return E_INVALIDARG;
  }
  auto* environment = new Environment();
  handler->Invoke(S_OK, environment);
  // The host keeps the environment only if its handler AddRefs it; otherwise environments_alive
  // drops back right away.
  environment->Release();
  return S_OK;
}

// The page asks for `uri`: returns the status (0 when the host gave no answer), with the
// headers and body copied out.
__declspec(dllexport) int fake_request(LPCWSTR uri, wchar_t* headers, int headers_capacity,
                                       char* body, int body_capacity, int* body_size) {
  // With no handler registered or no view yet, this returns 0 before body_size is written.
  if (state.on_request == nullptr || the_view == nullptr) return 0;
  auto* args = new RequestArgs(uri);
  state.on_request->Invoke(the_view, args);
  int status = 0;
  *body_size = 0;
  if (Response* response = args->response()) {
    response->get_StatusCode(&status);
    // Headers longer than the buffer are cut, and the length copy_text returns is not used.
    copy_text(response->headers(), headers, headers_capacity);
    IStream* content = nullptr;
    response->get_Content(&content);
    if (content != nullptr) {
      ULONG read = 0;
      // A single Read of up to body_capacity bytes: a longer body is cut there, and body_size
      // tells how much was read.
      content->Read(body, static_cast<ULONG>(body_capacity), &read);
      *body_size = static_cast<int>(read);
      content->Release();
    }
  }
  // Releasing the args also releases the request and any response they hold.
  args->Release();
  return status;
}

// A navigation starts towards `uri`: 1 when the host let it go on.
__declspec(dllexport) int fake_navigate(LPCWSTR uri) {
  auto* args = new NavigationArgs(uri);
  state.on_navigation->Invoke(the_view, args);
  // 1 unless the host's handler called put_Cancel with TRUE.
  const int allowed = args->cancelled ? 0 : 1;
  args->Release();
  return allowed;
}

// The page opens a window: 1 when the host handled (refused) it.
__declspec(dllexport) int fake_new_window(LPCWSTR uri) {
  auto* args = new NewWindowArgs(uri);
  state.on_new_window->Invoke(the_view, args);
  const int handled = args->handled ? 1 : 0;
  args->Release();
  return handled;
}

// The page at `source` posts the string `text` (chrome.webview.postMessage), as its bridge does.
__declspec(dllexport) void fake_post_from_page(LPCWSTR source, LPCWSTR text) {
  // Posted as a string, so TryGetWebMessageAsString succeeds and get_WebMessageAsJson returns a
  // quoted literal.
  auto* args = new MessageArgs(source, text, true);
  state.on_message->Invoke(the_view, args);
  args->Release();
}

// The page at `source` posts a value that is not a string; `json` is that value's JSON.
__declspec(dllexport) void fake_post_value_from_page(LPCWSTR source, LPCWSTR json) {
  // Not a string, so TryGetWebMessageAsString fails with E_INVALIDARG and the JSON comes back
  // unchanged.
  auto* args = new MessageArgs(source, json, false);
  state.on_message->Invoke(the_view, args);
  args->Release();
}

// What the host did; `what` names it. Returns the text's length.
__declspec(dllexport) int fake_query(const char* what, wchar_t* out, int capacity) {
  // Names are compared exactly; an unknown name returns -1 and writes nothing to out.
  const std::string name = what;
  if (name == "filter") return copy_text(state.filter, out, capacity);
  if (name == "navigated") return copy_text(state.navigated, out, capacity);
  if (name == "script") return copy_text(state.script, out, capacity);
  if (name == "scripts") {
    return copy_text(
        std::to_wstring(state.scripts_added) + L"/" + std::to_wstring(state.scripts_removed), out,
        capacity);
  }
  // Any flag the host never set shows as -1, for example "devtools=0 context_menus=0
  // accelerators=-1 host_objects=0".
  if (name == "settings") {
    return copy_text(L"devtools=" + std::to_wstring(state.devtools) + L" context_menus=" +
                         std::to_wstring(state.context_menus) + L" accelerators=" +
                         std::to_wstring(state.accelerators) + L" host_objects=" +
                         std::to_wstring(state.host_objects),
                     out, capacity);
  }
  // Width and height of the last put_Bounds; with no call yet both are 0, giving 0x0.
  if (name == "bounds") {
    return copy_text(std::to_wstring(state.bounds.right - state.bounds.left) + L"x" +
                         std::to_wstring(state.bounds.bottom - state.bounds.top),
                     out, capacity);
  }
  // After one controller was closed and another made, this reads "environments=1 controllers=1
  // made=2".
  if (name == "engine") {
    return copy_text(L"environments=" + std::to_wstring(state.environments_alive) +
                         L" controllers=" + std::to_wstring(state.controllers_open) + L" made=" +
                         std::to_wstring(state.controllers_made),
                     out, capacity);
  }
  // Each message ends in a newline, so an empty result means the host posted nothing.
  if (name == "page_messages") {
    std::wstring all;
    for (const std::wstring& message : state.page_messages) all += message + L"\n";
    return copy_text(all, out, capacity);
  }
  return -1;
}

}  // extern "C"
