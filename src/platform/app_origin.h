#pragma once
// The page's own origin: the embedded files are served under a private scheme, and only a view
// showing that origin may talk to the back end or navigate.

#include <string_view>

namespace corvane::platform {

inline constexpr std::string_view kAppScheme = "corvane";
inline constexpr std::string_view kAppOrigin = "corvane://app";

// True for "corvane://app" itself and anything below "corvane://app/". A look-alike such as
// "corvane://app.evil/" or "corvane://application/" is foreign.
inline bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) {
    return false;
  }
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The path inside the embedded files ("index.html") for an app URI, without query or fragment.
inline std::string_view app_path(std::string_view uri) {
  std::string_view rest = uri.substr(kAppOrigin.size());
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  return rest;
}

}  // namespace corvane::platform
