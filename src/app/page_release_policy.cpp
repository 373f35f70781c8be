#include "app/page_release_policy.h"

#ifdef CORVANE_TEST_BUILD
#include <charconv>
#include <cstdlib>
#include <string_view>
#endif

namespace corvane::app {

std::chrono::milliseconds release_page_after() {
#ifdef CORVANE_TEST_BUILD
  if (const char* text = std::getenv("CORVANE_TEST_RELEASE_PAGE_AFTER_MS")) {
    const std::string_view digits(text);
    long long ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (error == std::errc() && end == digits.data() + digits.size() && ms > 0) {
      return std::chrono::milliseconds(ms);
    }
  }
#endif
  return kReleasePageAfter;
}

void TunnelActivity::note(vpn::VpnState state, Clock::time_point now) {
  changed_at_ = now.time_since_epoch().count();
  state_ = state;
}

bool TunnelActivity::busy(Clock::time_point now) const {
  const vpn::VpnState state = state_;
  if (state == vpn::VpnState::Connecting || state == vpn::VpnState::Disconnecting) {
    return true;
  }
  const Clock::time_point changed{Clock::duration(changed_at_.load())};
  return changed != Clock::time_point::min() && now - changed < quiet_;
}

}  // namespace corvane::app
