// What counts as the page being busy with the tunnel, and the delay a test build may shorten.

#include "app/page_release_policy.h"

#include <gtest/gtest.h>

#include "../test_support.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using vpn::VpnState;

TEST(TunnelActivity, BusyWhileTheTunnelMovesAndForAQuietSpellAfterEachChange) {
  const auto t0 = TunnelActivity::Clock::now();
  TunnelActivity activity(60s);
  EXPECT_FALSE(activity.busy(t0)) << "nothing heard yet";

  struct Step {
    VpnState state;
    std::chrono::seconds heard_at;
    std::chrono::seconds asked_at;
    bool busy;
  };
  // A connect that fails its first try and succeeds with the next, then a long quiet spell.
  const Step steps[] = {
      {VpnState::Connecting, 0s, 600s, true},  // however long a start takes
      {VpnState::Error, 10s, 30s, true},       // between two tries: the next one's request
      {VpnState::Connecting, 40s, 41s, true},
      {VpnState::Connected, 45s, 104s, true},   // just settled
      {VpnState::Connected, 45s, 105s, false},  // a full quiet spell later
      {VpnState::Disconnecting, 200s, 900s, true},
      {VpnState::Disconnected, 201s, 262s, false},
  };
  for (const Step& step : steps) {
    activity.note(step.state, t0 + step.heard_at);
    EXPECT_EQ(activity.busy(t0 + step.asked_at), step.busy)
        << "state " << static_cast<int>(step.state) << " heard at " << step.heard_at.count()
        << " s, asked at " << step.asked_at.count() << " s";
  }
}

#ifdef CORVANE_TEST_BUILD
constexpr std::chrono::milliseconds kTold{1500};
#else
constexpr std::chrono::milliseconds kTold = kReleasePageAfter;  // a shipped build is never told
#endif

TEST(ReleasePageAfter, AMinuteUnlessATestBuildIsToldOtherwise) {
  struct Case {
    const char* value;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {"1500", kTold},           {"0", kReleasePageAfter},
      {"-5", kReleasePageAfter}, {"12x", kReleasePageAfter},
      {"", kReleasePageAfter},
  };
  for (const Case& c : cases) {
    corvane::testing::EnvKnob knob("CORVANE_TEST_RELEASE_PAGE_AFTER_MS", c.value);
    EXPECT_EQ(release_page_after(), c.expected) << '"' << c.value << '"';
  }
  EXPECT_EQ(kReleasePageAfter, 60s);
}

}  // namespace
}  // namespace corvane::app
