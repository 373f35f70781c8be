// XDG locations and the program's own path.
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace corvane::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value == nullptr || *value != '/') {
    return std::nullopt;  // relative values are ignored
  }
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) {
    return home;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) {
    return config;
  }
  if (auto home = home_dir()) {
    return *home / ".config";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) {
    return std::nullopt;
  }
  return path;
}

std::vector<std::filesystem::path> tunnel_program_candidates(
    const std::filesystem::path& program_dir) {
  // The package's own place before the hand-made /opt one, so an installed package wins.
  return {program_dir / "sing-box", program_dir / "resources" / "sing-box",
          std::filesystem::path("/usr/lib/corvane/sing-box"),
          std::filesystem::path("/opt/corvane/sing-box")};
}

std::string display_path(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace corvane::platform
