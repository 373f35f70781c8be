#pragma once
// "Always require VPN": while it is on, the machine is blocked whenever no tunnel is up, from
// boot on. The setting is kept in the tunnel's data folder, beside the kill switch's record,
// so that the early boot run (before any network and before the window) can read it.

#include <filesystem>
#include <string>

#include "common/outcome.h"
#include "platform/firewall.h"

namespace corvane::vpn {

inline constexpr const char* kAlwaysRequireName = "always-require.json";

// On only when the folder holds a record this program wrote saying so; off when there is none
// (the default) or it cannot be read.
bool always_require_stored(const std::filesystem::path& folder);

// Replaces the record (readable by its owner only). Empty on success, else why not.
std::string store_always_require(const std::filesystem::path& folder, bool on);

// The boot run: when the stored setting is on, closes the machine to everything but the tunnel
// (no server permitted yet) and records that block, as the kill switch does, so the service
// takes it over when it starts. Does nothing when the setting is off.
common::Done apply_boot_block(const std::filesystem::path& state_dir, platform::Firewall& firewall);

}  // namespace corvane::vpn
