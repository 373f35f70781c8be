#pragma once
// Finds a WebView2 runtime without the SDK's loader library: WebView2Loader.dll beside the
// program when there is one, else the installed Evergreen runtime the way the loader finds it
// (the runtime's EdgeUpdate ClientState key, machine-wide then per user, names the folder of
// its EmbeddedBrowserWebView.dll).

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/webview2/interfaces.h"
#include "platform/windows/webview2/runtime_choice.h"

namespace corvane::platform::windows::webview2 {

// The EdgeUpdate client identifier of the WebView2 runtime.
inline constexpr wchar_t kRuntimeClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kRuntimeFolderValue[] = L"EBWebView";

// The `EBWebView` value as seen from each place it may live, in the order they are trusted:
// HKLM (64-bit view), HKLM (32-bit view, WOW6432Node), HKCU.
std::vector<std::optional<std::wstring>> read_runtime_folder_values();

// A loaded entry point. The library stays loaded as long as this object lives.
class EnvironmentFactory {
 public:
  EnvironmentFactory(const EnvironmentFactory&) = delete;
  EnvironmentFactory& operator=(const EnvironmentFactory&) = delete;
  EnvironmentFactory(EnvironmentFactory&& other) noexcept;
  EnvironmentFactory& operator=(EnvironmentFactory&& other) noexcept;
  ~EnvironmentFactory();

  // Starts creating an environment whose profile lives in `user_data_folder`; `handler` is
  // called when it is ready (or failed), on this thread's message loop.
  HRESULT create(const std::wstring& user_data_folder,
                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

  EntryKind kind() const { return kind_; }
  const std::wstring& dll_path() const { return dll_path_; }

  // Loads the entry point `choice` names; empty with `error` set when the library or its
  // export is missing.
  static std::optional<EnvironmentFactory> load(const EntryChoice& choice, std::string& error);

 private:
  EnvironmentFactory(HMODULE module, EntryKind kind, std::wstring dll_path, FARPROC entry);

  HMODULE module_ = nullptr;
  EntryKind kind_;
  std::wstring dll_path_;
  FARPROC entry_ = nullptr;
};

// The entry point for a program in `program_folder`: the loader beside it, else the installed
// runtime. Empty with `error` set when there is no runtime (or it cannot be loaded).
std::optional<EnvironmentFactory> find_runtime(const std::wstring& program_folder,
                                               std::string& error);

}  // namespace corvane::platform::windows::webview2
