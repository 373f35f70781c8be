// Corvane on Windows: a windowed program (no console opens). Its window shows the embedded
// interface through WebView2 when a runtime is installed.

#include "app/embedded_resources.h"
#include "app/program.h"
#include "app/ui_files.h"
#include "platform/windows/program_resources.h"

// The C runtime of mingw-w64 starts a windowed program at main() as well.
int main(int argc, char** argv) {
  using namespace corvane;
  lib::ProgramParts parts;
  parts.icon_png = platform::windows::tray_image_png();
  parts.serve = [](std::string_view path) {
    return lib::serve_ui_file(lib::embedded_ui_files(), path);
  };
  return lib::run_program(argc, argv, parts);
}
