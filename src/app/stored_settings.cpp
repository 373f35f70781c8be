#include "app/stored_settings.h"

#include <nlohmann/json.hpp>

namespace corvane::app {

bool stored_kill_switch(const KeyValueStore& store) {
  const auto text = store.get("vpn_settings");
  if (!text) {
    return true;
  }
  const auto settings = nlohmann::json::parse(*text, nullptr, false);
  if (!settings.is_object()) {
    return true;  // unreadable: keeping a leftover block is the safe side
  }
  const auto it = settings.find("killSwitch");
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace corvane::app
