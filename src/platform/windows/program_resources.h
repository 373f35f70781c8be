#pragma once
// Data compiled into the program file by resources/corvane.rc.

#include <cstdint>
#include <span>

namespace corvane::platform::windows {

// The 16 x 16 tray and window image (PNG); empty when the program file lacks it.
std::span<const std::uint8_t> tray_image_png();

}  // namespace corvane::platform::windows
