#pragma once
// corvane-service's command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::service {

struct ServiceOptions {
  std::filesystem::path socket;  // from the caller's default when not given
  std::filesystem::path state_dir = "/var/lib/corvane";
  std::string group = "corvane";
  std::optional<std::filesystem::path> sing_box;
  bool help = false;
  bool boot_block = false;  // apply the stored "always require VPN" block, then end
  std::string error;        // set when the line cannot be used
};

// `arguments` without the program's name; `default_socket` is used unless --socket is given.
ServiceOptions parse_service_options(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& default_socket);

inline constexpr const char* kServiceUsage =
    "usage: corvane-service [--socket PATH] [--state-dir DIR] [--group NAME] [--sing-box PATH]\n"
    "       corvane-service --boot-block [--state-dir DIR]";

}  // namespace corvane::service
