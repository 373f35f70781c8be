#pragma once
// The nftables texts the guard runs. Everything lives in one table of our own, so lifting the
// block is deleting that table and no other rule of the machine is touched.

#include <string>

#include "platform/linux/guard/guard_request.h"

namespace corvane::guard {

inline constexpr std::string_view kTableFamily = "inet";
inline constexpr std::string_view kTableName = "corvane";
// The direct DNS-over-HTTPS resolver of the sing-box document: sing-box resolves a server given
// by name through it before the tunnel exists.
inline constexpr std::string_view kDirectResolver = "8.8.8.8";
inline constexpr std::uint16_t kDirectResolverPort = 443;

// One transaction: creates the table if missing, deletes it, and adds it afresh with the rules,
// so an earlier block is replaced without a moment of open traffic.
std::string apply_ruleset(const ApplyRequest& request);
// Deletes the table; succeeds whether or not it exists.
std::string lift_ruleset();

}  // namespace corvane::guard
