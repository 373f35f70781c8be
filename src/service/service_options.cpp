#include "service/service_options.h"

namespace corvane::service {

ServiceOptions parse_service_options(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& default_socket) {
  return parse_service_options(arguments, ServiceDefaults{default_socket});
}

ServiceOptions parse_service_options(const std::vector<std::string>& arguments,
                                     const ServiceDefaults& defaults) {
  ServiceOptions options;
  options.socket = defaults.socket;
  options.state_dir = defaults.state_dir;
  options.group = defaults.group;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    bool* const flag = name == "--boot-block"  ? &options.boot_block
                       : name == "--console"   ? &options.console
                       : name == "--install"   ? &options.install
                       : name == "--uninstall" ? &options.uninstall
                                               : nullptr;
    if (flag != nullptr) {
      *flag = true;
      continue;
    }
    const bool takes_value =
        name == "--socket" || name == "--state-dir" || name == "--group" || name == "--sing-box";
    if (!takes_value) {
      options.error = "unknown option: " + name;
      return options;
    }
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
      options.error = name + " needs a value";
      return options;
    }
    const std::string& value = arguments[++i];
    if (name == "--socket") {
      options.socket = value;
    } else if (name == "--state-dir") {
      options.state_dir = value;
    } else if (name == "--group") {
      options.group = value;
    } else {
      options.sing_box = value;
    }
  }
  if (options.error.empty() && options.install + options.uninstall + options.boot_block > 1) {
    options.error = "--install, --uninstall and --boot-block go alone";
  }
  // Relative paths would depend on where a unit or a shell happened to start us. A Windows
  // pipe name (\\.\pipe\NAME) is absolute in its own way.
  const bool pipe = options.socket.string().rfind(R"(\\.\pipe\)", 0) == 0;
  for (const auto* path : {&options.socket, &options.state_dir}) {
    if (options.error.empty() && !path->is_absolute() && !(pipe && path == &options.socket)) {
      options.error = "paths must be absolute: " + path->string();
    }
  }
  return options;
}

}  // namespace corvane::service
