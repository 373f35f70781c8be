#pragma once
// The page's origin under WebView2. WebView2 cannot serve a private scheme from memory to a
// runtime as old as 109, so the embedded files are served on an https origin under the reserved
// .invalid top-level domain: no real server can ever answer it, and the web view never asks the
// network for it because every request to it is answered by the host.

#include <string_view>

namespace corvane::platform::windows::webview2 {

inline constexpr std::string_view kPageOrigin = "https://app.corvane.invalid";
// The request filter the host registers: everything below the origin.
inline constexpr wchar_t kPageFilter[] = L"https://app.corvane.invalid/*";

// True for the origin itself and anything below "https://app.corvane.invalid/". Look-alikes
// ("https://app.corvane.invalid.example/", "https://app.corvane.invalid:8443/", "http://...")
// are foreign.
inline bool is_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) {
    return false;
  }
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The path inside the embedded files ("index.html") for a page URI, without query or fragment.
inline std::string_view page_path(std::string_view uri) {
  std::string_view rest = uri.substr(kPageOrigin.size());
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  return rest;
}

}  // namespace corvane::platform::windows::webview2
