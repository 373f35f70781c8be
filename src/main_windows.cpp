// Corvane on Windows: a windowed program (no console opens). Its window shows the embedded
// interface through WebView2 when a runtime is installed.

#include "app/embedded_resources.h"
#include "app/program.h"
#include "app/ui_files.h"
#include "platform/windows/program_resources.h"

// The C runtime of mingw-w64 starts a windowed program at main() as well.
int main(int argc, char** argv) {
  using namespace corvane;
  app::ProgramParts parts;
  parts.icon_png = platform::windows::tray_image_png();
  parts.serve = [](std::string_view path) {
    return app::serve_ui_file(app::embedded_ui_files(), path);
  };
  return app::run_program(argc, argv, parts);
}
