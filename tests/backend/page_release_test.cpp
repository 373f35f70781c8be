// When a hidden window's page goes and comes back, driven by hand: the timer fires when the test
// says so, and the page "loads" when the test says so.

#include "platform/page_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kAfter = 60s;

struct Recorder {
  std::vector<std::string> did;
  bool armed = false;
  bool busy = false;

  PageRelease make(std::chrono::milliseconds after = kAfter) {
    PageRelease::Actions actions;
    actions.build = [this] { did.push_back("build"); };
    actions.release = [this] { did.push_back("release"); };
    actions.arm = [this](std::chrono::milliseconds delay) {
      EXPECT_EQ(delay, kAfter);
      armed = true;
    };
    actions.disarm = [this] { armed = false; };
    actions.busy = [this] { return busy; };
    return PageRelease(after, std::move(actions));
  }

  // The timer as a loop runs it: only when armed, and once.
  void fire(PageRelease& page) {
    if (armed) {
      armed = false;
      page.timer_fired();
    }
  }
};

TEST(PageRelease, AHiddenLoadedPageGoesOnceTheDelayHasPassedAndComesBackOnShow) {
  Recorder r;
  PageRelease page = r.make();
  page.page_loaded();
  page.window_hidden();
  EXPECT_TRUE(r.armed);
  r.fire(page);
  EXPECT_TRUE(page.released());
  EXPECT_EQ(r.did, std::vector<std::string>{"release"});

  page.window_shown();
  EXPECT_FALSE(page.released());
  EXPECT_FALSE(page.loaded()) << "made again, loading";
  EXPECT_EQ(r.did, (std::vector<std::string>{"release", "build"}));
  page.page_loaded();
  EXPECT_TRUE(page.loaded());
}

TEST(PageRelease, ShowingBeforeTheDelayKeepsThePage) {
  Recorder r;
  PageRelease page = r.make();
  page.page_loaded();
  page.window_hidden();
  page.window_shown();
  EXPECT_FALSE(r.armed);
  // A timer that was already due when the window showed changes nothing either.
  page.timer_fired();
  EXPECT_TRUE(page.loaded());
  EXPECT_TRUE(r.did.empty());
}

// Whatever holds the page when the timer fires, it is looked at again a full delay later.
TEST(PageRelease, ThePageStaysWhileTheProgramIsBusyOrItIsStillLoading) {
  Recorder busy;
  PageRelease connecting = busy.make();
  connecting.page_loaded();
  connecting.window_hidden();
  busy.busy = true;
  busy.fire(connecting);
  EXPECT_FALSE(connecting.released());
  EXPECT_TRUE(busy.armed);
  busy.busy = false;
  busy.fire(connecting);
  EXPECT_TRUE(connecting.released());

  Recorder slow;
  PageRelease loading = slow.make();  // started hidden; the load has not finished
  loading.window_hidden();
  slow.fire(loading);
  EXPECT_FALSE(loading.released());
  EXPECT_TRUE(slow.armed);
  loading.page_loaded();
  slow.fire(loading);
  EXPECT_TRUE(loading.released());
}

TEST(PageRelease, ARequestForAReleasedPageBringsItBackHiddenAndWaitsForTheLoad) {
  Recorder r;
  PageRelease page = r.make();
  page.page_loaded();
  page.window_hidden();
  r.fire(page);
  ASSERT_TRUE(page.released());

  std::vector<std::string> delivered;
  page.when_loaded([&] { delivered.push_back("connect"); });
  page.when_loaded([&] { delivered.push_back("second"); });
  EXPECT_EQ(r.did, (std::vector<std::string>{"release", "build"})) << "made once";
  EXPECT_TRUE(delivered.empty()) << "not before the page has loaded";
  page.page_loaded();
  EXPECT_EQ(delivered, (std::vector<std::string>{"connect", "second"}));
  // The window stayed hidden: the page goes again, a full delay after it got the request.
  EXPECT_TRUE(r.armed);
  r.fire(page);
  EXPECT_TRUE(page.released());

  page.window_shown();
  page.page_loaded();
  page.when_loaded([&] { delivered.push_back("at once"); });
  EXPECT_EQ(delivered.back(), "at once") << "a loaded page takes it straight away";
}

// A page whose process ended by itself is not given back again (nothing is left to give), and is
// made afresh by the next show or request; a request that waited for the lost page gets the new
// one.
TEST(PageRelease, ALostPageIsMadeAgainByTheNextShowOrRequest) {
  Recorder r;
  PageRelease page = r.make();
  std::vector<std::string> delivered;
  page.when_loaded([&] { delivered.push_back("waited"); });
  page.window_hidden();
  page.page_lost();
  EXPECT_TRUE(page.released());
  EXPECT_FALSE(r.armed) << "no timer for a page that is gone";
  EXPECT_TRUE(r.did.empty());

  page.when_loaded([&] { delivered.push_back("asked after"); });
  EXPECT_EQ(r.did, std::vector<std::string>{"build"});
  page.page_loaded();
  EXPECT_EQ(delivered, (std::vector<std::string>{"waited", "asked after"}));

  page.page_lost();
  page.window_shown();
  EXPECT_EQ(r.did, (std::vector<std::string>{"build", "build"}));
}

TEST(PageRelease, ZeroKeepsThePageForGood) {
  Recorder r;
  PageRelease page = r.make(0ms);
  page.page_loaded();
  page.window_hidden();
  EXPECT_FALSE(r.armed);
  page.timer_fired();
  EXPECT_FALSE(page.released());
  EXPECT_TRUE(r.did.empty());
}

}  // namespace
}  // namespace corvane::platform
