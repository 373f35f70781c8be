#pragma once
// Which WebView2 entry point to load, decided from what the program found on disk and in the
// registry. Kept free of Win32 calls so the rule is tested on every system.

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace corvane::platform::windows::webview2 {

enum class EntryKind {
  loader,   // WebView2Loader.dll beside the program: its public export
  runtime,  // the installed runtime's EmbeddedBrowserWebView.dll: the export the loader calls
};

struct EntryChoice {
  EntryKind kind = EntryKind::runtime;
  std::wstring dll_path;
};

// The runtime's library below the folder an `EBWebView` value names (x64 builds only).
inline constexpr wchar_t kRuntimeDllBelowFolder[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
inline constexpr wchar_t kLoaderDllName[] = L"WebView2Loader.dll";

// `program_folder`: the folder holding corvane.exe. `ebwebview_values`: the `EBWebView` values
// of the runtime's ClientState key in the order they are trusted (machine-wide first, then the
// user's); a missing or blank value, or one whose library `is_file` does not find (a key left
// behind by an uninstalled runtime), is skipped. Empty when there is nothing to load.
std::optional<EntryChoice> choose_entry(
    const std::wstring& program_folder, const std::function<bool(const std::wstring&)>& is_file,
    std::span<const std::optional<std::wstring>> ebwebview_values);

}  // namespace corvane::platform::windows::webview2
