// The user's own autostart entry, $XDG_CONFIG_HOME/autostart/corvane.desktop, which the
// session starts at logon (XDG Autostart).
#include <system_error>

#include "platform/autostart.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/private_files.h"

namespace corvane::platform {
namespace {

// The packaged program is on every session's PATH; any other copy is named by its full path.
constexpr const char* kInstalledProgram = "/usr/bin/corvane";

// An Exec argument: quoted, with the characters the desktop entry format reserves inside quotes
// escaped, then escaped again as a string value ("\\" for "\"), and "%" doubled (field codes).
std::string exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\') {
      quoted += R"(\\\\)";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') {
      quoted += R"(\\)";
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return quoted + "\"";
}

bool has_control_character(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string set_launch_on_startup(bool enabled, const std::filesystem::path& program) {
  const auto config = roaming_data_dir();
  if (!config) {
    return "the user's configuration folder is unknown";
  }
  const auto folder = *config / "autostart";
  const auto entry = folder / "corvane.desktop";
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    return ec ? system_error_text(ec.value()) : std::string();
  }
  const std::string path = program.string();
  if (has_control_character(path)) {
    // A line break would end the Exec line and let the rest of the path add keys of its own.
    return "the program's path cannot be written to an autostart entry: " + path;
  }
  const std::string exec = path == kInstalledProgram ? "corvane" : exec_argument(path);
  create_private_dir(folder);
  return write_private_file(entry,
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Corvane\n"
                            "Exec=" +
                                exec +
                                " --hidden\n"
                                "Icon=corvane\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace corvane::platform
