#pragma once
// The nftables texts the guard runs. Everything lives in one table of our own, so lifting the
// block is deleting that table and no other rule of the machine is touched.

#include <string>
#include <vector>

#include "platform/linux/guard/guard_request.h"

namespace corvane::guard {

inline constexpr std::string_view kTableFamily = "inet";
inline constexpr std::string_view kTableName = "corvane";
// One transaction: creates the table if missing, deletes it, and adds it afresh with the rules,
// so an earlier block is replaced without a moment of open traffic. `gateways` are the machine's
// default gateways, the DHCP servers its leases are renewed with.
std::string apply_ruleset(const ApplyRequest& request, const std::vector<Address>& gateways);
// Deletes the table; succeeds whether or not it exists.
std::string lift_ruleset();

}  // namespace corvane::guard
