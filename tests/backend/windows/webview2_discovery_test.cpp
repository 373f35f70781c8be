// Finding the WebView2 runtime under Wine, in the stage's private prefix: the ClientState key
// read from each place it may live, a runtime installed machine-wide or per user, none at all,
// and a WebView2Loader.dll beside the program. The libraries found are the project's test-only
// stand-ins (fake_webview2/), which answer with a marker naming the export that was called.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/webview2/runtime_discovery.h"

namespace {

namespace wv = corvane::platform::windows::webview2;

// The fake loader and the fake runtime report these through the handler's Invoke, so a test can
// tell which library's entry point ran.
constexpr HRESULT kLoaderMarker = MAKE_HRESULT(0, FACILITY_ITF, 0x201);
constexpr HRESULT kRuntimeMarker = MAKE_HRESULT(0, FACILITY_ITF, 0x202);

std::wstring test_folder() {
  wchar_t path[MAX_PATH * 4] = {};
  // The returned count excludes the terminator; cutting at the last backslash leaves the test
  // program's folder without a trailing separator.
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text(path, n);
  return text.substr(0, text.find_last_of(L'\\'));
}

// A registry root plus the WOW64 view flag passed in the access mask; the two machine places name
// the same key path in the 64-bit and 32-bit views.
struct Place {
  HKEY root;
  REGSAM view;
};
const Place kMachine64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
const Place kMachine32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
// No view flag: the key is opened in the default view.
const Place kUser{HKEY_CURRENT_USER, 0};

void write_folder(const Place& place, const std::wstring& folder) {
  HKEY key = nullptr;
  // An ASSERT inside a void helper returns from this helper only; the calling test goes on.
  ASSERT_EQ(RegCreateKeyExW(place.root, wv::kRuntimeClientStateKey, 0, nullptr, 0,
                            KEY_SET_VALUE | place.view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(RegSetValueExW(key, wv::kRuntimeFolderValue, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(folder.c_str()), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void remove_key(const Place& place) {
  // The result is ignored, so removing a key that is not there does nothing.
  RegDeleteKeyExW(place.root, wv::kRuntimeClientStateKey, place.view, 0);
}

// Records what the entry point reported.
class RecordingHandler final
    : public wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  // Hands out this object only for IUnknown and the completed-handler interface; everything else
  // gets null and E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, wv::kIidCreateEnvironmentCompletedHandler)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count only moves; nothing is deleted when it reaches zero.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the stack
  // Every call is recorded, so a test can check there was exactly one call and which marker it
  // carried.
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, wv::ICoreWebView2Environment*) override {
    results.push_back(result);
    return S_OK;
  }
  std::vector<HRESULT> results;

 private:
  // Starts at 1 for the stack frame that owns the handler.
  std::atomic<ULONG> references_{1};
};

class WebView2Discovery : public ::testing::Test {
 protected:
  // Clearing all three places before and after each test keeps keys from a failed test or an
  // earlier run from steering discovery.
  void SetUp() override { remove_all(); }
  void TearDown() override { remove_all(); }
  static void remove_all() {
    for (const Place& place : {kMachine64, kMachine32, kUser}) {
      remove_key(place);
    }
  }
  // The first argument of find_runtime is the folder searched for a WebView2Loader.dll; the test
  // folder itself has none.
  const std::wstring fakes_ = test_folder() + L"\\webview2_fakes";
  const std::wstring runtime_folder_ = fakes_ + L"\\runtime";
  const std::wstring loader_folder_ = fakes_ + L"\\loader";
  const std::wstring no_loader_folder_ = test_folder();
};

TEST_F(WebView2Discovery, ReadsTheValueFromEachPlaceInOrder) {
  // With every key removed, each place reads as empty; the order is machine 64-bit, machine
  // 32-bit, then user.
  EXPECT_EQ(wv::read_runtime_folder_values(),
            (std::vector<std::optional<std::wstring>>{std::nullopt, std::nullopt, std::nullopt}));
  write_folder(kMachine64, L"C:\\machine-64");
  write_folder(kMachine32, L"C:\\machine-32");
  write_folder(kUser, L"C:\\user");
  EXPECT_EQ(wv::read_runtime_folder_values(),
            (std::vector<std::optional<std::wstring>>{L"C:\\machine-64", L"C:\\machine-32",
                                                      L"C:\\user"}));
}

TEST_F(WebView2Discovery, InstalledRuntimeIsLoadedThroughItsInternalExport) {
  struct Case {
    const char* name;
    Place place;
  };
  // Keys are cleared between cases so the previous case's key cannot satisfy the next one.
  for (const Case& c : {Case{"machine-wide (WOW6432Node)", kMachine32}, Case{"per user", kUser}}) {
    remove_all();
    write_folder(c.place, runtime_folder_);
    std::string error;
    std::optional<wv::EnvironmentFactory> factory = wv::find_runtime(no_loader_folder_, error);
    ASSERT_TRUE(factory) << c.name << ": " << error;
    EXPECT_EQ(factory->kind(), wv::EntryKind::runtime) << c.name;
    // The runtime library is expected under EBWebView\x64 inside the registered folder.
    EXPECT_EQ(factory->dll_path(),
              runtime_folder_ + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll")
        << c.name;
    // A fresh handler per case, so results do not carry over.
    RecordingHandler handler;
    EXPECT_EQ(factory->create(L"C:\\profile", &handler), S_OK) << c.name;
    EXPECT_EQ(handler.results, std::vector<HRESULT>{kRuntimeMarker}) << c.name;
  }
}

TEST_F(WebView2Discovery, StaleKeyFallsThroughToTheNextPlace) {
  // The machine key names a folder with no runtime, the 32-bit place is empty, and the user key is
  // what discovery must end on.
  write_folder(kMachine64, fakes_ + L"\\uninstalled");
  write_folder(kUser, runtime_folder_);
  std::string error;
  std::optional<wv::EnvironmentFactory> factory = wv::find_runtime(no_loader_folder_, error);
  ASSERT_TRUE(factory) << error;
  EXPECT_EQ(factory->dll_path(), runtime_folder_ + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST_F(WebView2Discovery, NoRuntimeIsReported) {
  std::string error;
  // SetUp removed every key and the folder searched holds no loader, so there is nothing to find.
  EXPECT_FALSE(wv::find_runtime(no_loader_folder_, error));
  EXPECT_EQ(error, "no WebView2 runtime is installed");
}

TEST_F(WebView2Discovery, LoaderBesideTheProgramWins) {
  // A valid runtime key is present as well, yet the loader is chosen.
  write_folder(kMachine64, runtime_folder_);
  std::string error;
  std::optional<wv::EnvironmentFactory> factory = wv::find_runtime(loader_folder_, error);
  ASSERT_TRUE(factory) << error;
  EXPECT_EQ(factory->kind(), wv::EntryKind::loader);
  RecordingHandler handler;
  EXPECT_EQ(factory->create(L"C:\\profile", &handler), S_OK);
  EXPECT_EQ(handler.results, std::vector<HRESULT>{kLoaderMarker});
}

TEST_F(WebView2Discovery, LibraryWithoutTheExportIsAnError) {
  // The loader's library stands in for a runtime library that lacks the internal export.
  wv::EntryChoice choice{wv::EntryKind::runtime, loader_folder_ + L"\\WebView2Loader.dll"};
  std::string error;
  // Loading as a runtime needs the internal export, which the loader's library lacks, so load
  // fails and the error names that export.
  EXPECT_FALSE(wv::EnvironmentFactory::load(choice, error));
  EXPECT_NE(error.find("has no CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos)
      << error;
}

}  // namespace
