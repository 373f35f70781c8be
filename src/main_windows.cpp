// Corvane on Windows: a windowed program (no console opens). The web view is not in this build
// (its SDK is unavailable here), so the window shows no page yet; the tray and window work.

#include "app/program.h"
#include "platform/windows/program_resources.h"

// The C runtime of mingw-w64 starts a windowed program at main() as well.
int main(int argc, char** argv) {
  using namespace corvane;
  lib::ProgramParts parts;
  parts.icon_png = platform::windows::tray_image_png();
  return lib::run_program(argc, argv, parts);
}
