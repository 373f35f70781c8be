#pragma once
// Who the program is and how its one window looks.

#include <string_view>

namespace corvane::app {

inline constexpr std::string_view kProductName = "Corvane";
// The project's version, set by the build (CMake's project()).
inline constexpr std::string_view kVersion = CORVANE_VERSION;
inline constexpr std::string_view kIdentifier = "net.corvane.app";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kMainWindowWidth = 320;
inline constexpr int kMainWindowHeight = 580;
inline constexpr std::string_view kStartPage = "index.html";

}  // namespace corvane::app
