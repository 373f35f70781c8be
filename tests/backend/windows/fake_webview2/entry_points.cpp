// Test-only stand-in for the two WebView2 entry points the host may load: the loader's public
// export and the installed runtime's internal one. Each answers the completion handler at once
// with its own marker, so a test sees which library and which export were called, and with
// which arguments.

#include <windows.h>

#include "platform/windows/webview2/interfaces.h"

namespace wv = corvane::platform::windows::webview2;

// Success codes no real runtime returns.
constexpr HRESULT kLoaderMarker = MAKE_HRESULT(0, FACILITY_ITF, 0x201);
constexpr HRESULT kRuntimeMarker = MAKE_HRESULT(0, FACILITY_ITF, 0x202);

// Built twice: as WebView2Loader.dll (CORVANE_FAKE_LOADER) and as the runtime's
// EmbeddedBrowserWebView.dll, each with only its own export, as the real libraries have.
#ifdef CORVANE_FAKE_LOADER
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR /*browser_folder*/, LPCWSTR user_data_folder,
    wv::ICoreWebView2EnvironmentOptions* /*options*/,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) {
    return E_POINTER;
  }
  handler->Invoke(user_data_folder != nullptr ? kLoaderMarker : E_INVALIDARG, nullptr);
  return S_OK;
}
#else
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder,
        IUnknown* /*options*/,
        wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) {
    return E_POINTER;
  }
  bool as_the_loader_calls = check_running_instance && runtime_kind == wv::kRuntimeKindInstalled &&
                             user_data_folder != nullptr;
  handler->Invoke(as_the_loader_calls ? kRuntimeMarker : E_INVALIDARG, nullptr);
  return S_OK;
}
#endif
