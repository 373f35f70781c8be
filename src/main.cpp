// Corvane on Linux: the interface and the tray image are compiled into the program.

#include "app/embedded_resources.h"
#include "app/program.h"
#include "app/ui_files.h"

int main(int argc, char** argv) {
  using namespace corvane;
  lib::ProgramParts parts;
  parts.icon_png = lib::embedded_tray_icon_png();
  parts.serve = [](std::string_view path) {
    return lib::serve_ui_file(lib::embedded_ui_files(), path);
  };
  return lib::run_program(argc, argv, parts);
}
