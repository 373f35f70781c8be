#pragma once
// Files built into the program: the user interface (Brotli-compressed, or as it is in a build
// without a Brotli decoder, where `size` equals `original_size`) and the icons. The definitions
// are generated at build time from ui/dist and icons/.

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::app {

struct EmbeddedFile {
  const char* path;  // relative to the UI's root, "/"-separated, e.g. "index.html"
  const std::uint8_t* data;
  std::size_t size;
  std::size_t original_size;
};

std::span<const EmbeddedFile> embedded_ui_files();

// The 16 x 16 RGBA image of the window and the tray, as PNG.
std::span<const std::uint8_t> embedded_tray_icon_png();

}  // namespace corvane::app
