#include "platform/page_release.h"

#include <utility>

namespace corvane::platform {

PageRelease::PageRelease(std::chrono::milliseconds after, Actions actions)
    : after_(after), actions_(std::move(actions)) {}

void PageRelease::bring_back() {
  state_ = Page::loading;
  actions_.build();
}

void PageRelease::window_shown() {
  hidden_ = false;
  actions_.disarm();
  if (state_ == Page::released) {
    bring_back();
  }
}

void PageRelease::window_hidden() {
  hidden_ = true;
  if (after_.count() > 0 && state_ != Page::released) {
    actions_.arm(after_);
  }
}

void PageRelease::timer_fired() {
  if (!hidden_ || state_ == Page::released || after_.count() <= 0) {
    return;
  }
  // A page still loading may hold a request that waits for it; a busy program may be waiting on
  // the page. Either way, look again after another full delay.
  if (state_ == Page::loading || !waiting_.empty() || (actions_.busy && actions_.busy())) {
    actions_.arm(after_);
    return;
  }
  state_ = Page::released;
  actions_.release();
}

void PageRelease::page_loaded() {
  if (state_ != Page::loading) {
    return;
  }
  state_ = Page::loaded;
  // Taken out first: a delivery may ask for another one.
  auto ready = std::exchange(waiting_, {});
  for (auto& deliver : ready) {
    deliver();
  }
  // What was handed over gets a full delay to get going before the page may go again.
  if (!ready.empty() && hidden_ && after_.count() > 0) {
    actions_.arm(after_);
  }
}

void PageRelease::when_loaded(std::function<void()> deliver) {
  if (state_ == Page::loaded) {
    deliver();
    return;
  }
  waiting_.push_back(std::move(deliver));
  if (state_ == Page::released) {
    bring_back();
  }
}

void PageRelease::page_lost() {
  actions_.disarm();
  state_ = Page::released;
}

}  // namespace corvane::platform
