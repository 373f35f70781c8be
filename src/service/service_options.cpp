#include "service/service_options.h"

namespace corvane::service {

ServiceOptions parse_service_options(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& default_socket) {
  ServiceOptions options;
  options.socket = default_socket;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--boot-block") {
      options.boot_block = true;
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
  // Relative paths would depend on where a unit or a shell happened to start us.
  for (const auto* path : {&options.socket, &options.state_dir}) {
    if (options.error.empty() && !path->is_absolute()) {
      options.error = "paths must be absolute: " + path->string();
    }
  }
  return options;
}

}  // namespace corvane::service
