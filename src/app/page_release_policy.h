#pragma once
// How long a hidden window keeps its page, and when the page is too busy to go.
//
// A minute: long enough that hiding the window and calling it back soon after (checking the
// status, changing a setting) costs no page load, short enough that a window closed to the tray
// gives the engine's memory back almost at once.

#include <atomic>
#include <chrono>

#include "vpn/records.h"

namespace corvane::app {

inline constexpr std::chrono::milliseconds kReleasePageAfter{60'000};

// The delay this build uses: test builds take CORVANE_TEST_RELEASE_PAGE_AFTER_MS (milliseconds,
// 1 at least) instead, so that tests need not wait a minute.
std::chrono::milliseconds release_page_after();

// Follows the tunnel from the manager's threads; asked on the main thread whether the page is
// busy with it. A connect the page runs goes through several tries, each a service request
// before the tunnel starts, so the tunnel's state alone would let the page go between two
// tries: a change within `quiet` counts as busy too.
class TunnelActivity {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TunnelActivity(std::chrono::milliseconds quiet) : quiet_(quiet) {}

  void note(vpn::VpnState state, Clock::time_point now = Clock::now());
  bool busy(Clock::time_point now = Clock::now()) const;

 private:
  std::chrono::milliseconds quiet_;
  std::atomic<vpn::VpnState> state_{vpn::VpnState::Disconnected};
  std::atomic<Clock::rep> changed_at_{Clock::time_point::min().time_since_epoch().count()};
};

}  // namespace corvane::app
