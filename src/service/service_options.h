#pragma once
// corvane-service's command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::service {

// What the system's service uses unless the command line says otherwise.
struct ServiceDefaults {
  std::filesystem::path socket;
  std::filesystem::path state_dir = "/var/lib/corvane";
  std::string group = "corvane";
};

struct ServiceOptions {
  std::filesystem::path socket;  // from the caller's default when not given
  std::filesystem::path state_dir;
  std::string group;
  std::optional<std::filesystem::path> sing_box;
  bool help = false;
  bool boot_block = false;  // apply the stored "always require VPN" block, then end
  bool console = false;     // serve in the foreground, not under the service manager (Windows)
  bool install = false;     // register the service with the system, then end (Windows)
  bool uninstall = false;   // stop and remove it, then end (Windows)
  std::string error;        // set when the line cannot be used
};

// `arguments` without the program's name; each default is used unless the line names another.
ServiceOptions parse_service_options(const std::vector<std::string>& arguments,
                                     const ServiceDefaults& defaults);
// The same with the Linux folder and group.
ServiceOptions parse_service_options(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& default_socket);

inline constexpr const char* kServiceUsage =
    "usage: corvane-service [--console] [--socket PATH] [--state-dir DIR] [--group NAME]\n"
    "                       [--sing-box PATH]\n"
    "       corvane-service --boot-block [--state-dir DIR]\n"
    "       corvane-service --install | --uninstall   (Windows)";

}  // namespace corvane::service
