#pragma once
// "Launch on startup": the page's `app_autostart` command, and the entry made to agree with the
// stored setting when the program starts (the page may have changed it without this program,
// or the entry may have been removed by hand).

#include <string>
#include <string_view>

#include "app/key_value_store.h"
#include "platform/host.h"

namespace corvane::app {

// The settings record's `launchOnStartup` member; false when absent or unreadable (the page's
// own default).
bool stored_launch_on_startup(const KeyValueStore& store);

// Writes or removes the entry for this program file. Empty string, or the error text.
std::string apply_launch_on_startup(bool enabled);

// `app_autostart {"enabled": true|false}`, answered at once with null or an error text. False,
// without answering, for any other command name.
bool dispatch_app_command(std::string_view name, std::string_view args_json,
                          const platform::BridgeAnswer& answer);

}  // namespace corvane::app
