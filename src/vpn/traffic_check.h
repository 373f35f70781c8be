#pragma once
// The traffic check: sing-box fetches a page through its "proxy" outbound (its own URL test,
// asked through the control interface), so an answer means traffic went out through the tunnel
// and came back. sing-box counts any HTTP answer, whatever its status; it fetches https pages
// only (an http one it swaps for its own default page).

#include <chrono>
#include <string>

#include "common/outcome.h"
#include "vpn/control_api.h"

namespace corvane::vpn {

// The page fetched through the tunnel: the service's origin, fixed when the program is built.
std::string traffic_check_url();

// One check, waiting `timeout` at most for the answer through the tunnel (sing-box takes up to
// 32767 ms). Fails with why nothing came back.
common::Done check_traffic(const ControlApi& api, const std::string& url,
                           std::chrono::milliseconds timeout);

}  // namespace corvane::vpn
