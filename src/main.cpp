// Corvane on Linux: the interface and the tray image are compiled into the program.

#include "app/embedded_resources.h"
#include "app/program.h"
#include "app/ui_files.h"

int main(int argc, char** argv) {
  using namespace corvane;
  app::ProgramParts parts;
  parts.icon_png = app::embedded_tray_icon_png();
  parts.serve = [](std::string_view path) {
    return app::serve_ui_file(app::embedded_ui_files(), path);
  };
  return app::run_program(argc, argv, parts);
}
