#include "platform/windows/program_resources.h"

#include <windows.h>

namespace corvane::platform::windows {

namespace {
// The RCDATA number of the tray image in resources/corvane.rc.
constexpr int kTrayImageResource = 2;
}  // namespace

std::span<const std::uint8_t> tray_image_png() {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kTrayImageResource), RT_RCDATA);
  if (found == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
  return {bytes, SizeofResource(nullptr, found)};
}

}  // namespace corvane::platform::windows
