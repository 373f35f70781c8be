// GDK 3 opens the display's OpenGL when it opens the display, to choose visuals, whether or not
// the program ever draws with it: under Mesa that maps its driver and with llvmpipe all of LLVM,
// about 25 MiB of a tray-only corvane's 46 (a bare GtkStatusIcon program under Xvfb: 46 MiB PSS,
// 20 MiB with GDK_GL=disable). corvane draws only the tray icon and its menu, with cairo, so it
// starts with GDK_GL=disable unless the user chose a GDK_GL of their own.

#include "platform/linux/tray_gl.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace corvane::platform::gtk {

namespace {

constexpr const char* kGlOff = "GDK_GL=disable";

// Set while the program is still one thread (before main), so no thread reads the environment
// while it changes; GDK reads it when the display opens.
const bool gl_switched_off_here = [] {
  if (std::getenv("GDK_GL") != nullptr) {
    return false;
  }
  return ::setenv("GDK_GL", "disable", 0) == 0;
}();

}  // namespace

std::vector<std::string> window_process_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (gl_switched_off_here && std::strcmp(*entry, kGlOff) == 0) {
      continue;
    }
    out.emplace_back(*entry);
  }
  return out;
}

}  // namespace corvane::platform::gtk
