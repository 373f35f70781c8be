#include "app/autostart.h"

#include <nlohmann/json.hpp>

#include "platform/autostart.h"
#include "platform/paths.h"

namespace corvane::app {

namespace {

using nlohmann::json;

constexpr const char* kSettingsKey = "vpn_settings";

}  // namespace

bool stored_launch_on_startup(const KeyValueStore& store) {
  const auto text = store.get(kSettingsKey);
  if (!text) {
    return false;
  }
  const json settings = json::parse(*text, nullptr, false);
  if (!settings.is_object()) {
    return false;
  }
  const auto it = settings.find("launchOnStartup");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

std::string apply_launch_on_startup(bool enabled) {
  const auto program = platform::own_executable();
  if (enabled && !program) {
    return "cannot change launch on startup: the program's own path is unknown";
  }
  const std::string error = platform::set_launch_on_startup(enabled, program.value_or(""));
  return error.empty() ? error : "cannot change launch on startup: " + error;
}

bool dispatch_app_command(std::string_view name, std::string_view args_json,
                          const platform::BridgeAnswer& answer) {
  if (name != "app_autostart") {
    return false;
  }
  const json args = json::parse(args_json, nullptr, false);
  const auto enabled = args.find("enabled");  // end() for anything but an object
  if (!args.is_object() || enabled == args.end() || !enabled->is_boolean()) {
    answer(false, json("command argument `enabled` must be true or false").dump());
    return true;
  }
  const std::string error = apply_launch_on_startup(enabled->get<bool>());
  if (error.empty()) {
    answer(true, "null");
  } else {
    answer(false, json(error).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return true;
}

}  // namespace corvane::app
