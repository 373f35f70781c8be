#pragma once
// When a hidden window gives its page back, and how the page comes back. A program that lives in
// the tray spends nearly all its life with the window hidden; the web engine's processes behind
// the page are most of its memory, and nothing needs them until the window shows again. Written
// once for both hosts: each supplies the page, a timer on its own loop and what the program
// counts as busy. Main thread only.

#include <chrono>
#include <functional>
#include <vector>

namespace corvane::platform {

class PageRelease {
 public:
  struct Actions {
    std::function<void()> build;    // makes the page; it starts loading at once
    std::function<void()> release;  // gives the page and its engine back
    // Calls timer_fired() once after `delay`, replacing an earlier request; disarm() drops it.
    std::function<void(std::chrono::milliseconds delay)> arm;
    std::function<void()> disarm;
    // True while the program is in the middle of work the page started (a connect): the page
    // stays until that has settled.
    std::function<bool()> busy;
  };

  // `after` zero keeps the page for good. The page exists and is loading when this is made.
  PageRelease(std::chrono::milliseconds after, Actions actions);

  void window_shown();
  void window_hidden();
  void timer_fired();
  // The page finished loading: what waited for it is handed over, in order.
  void page_loaded();
  // Runs `deliver` once a loaded page exists, at once when there is one. A released page is
  // brought back for it (hidden, when the window is); it goes again once the window has been
  // hidden for the delay.
  void when_loaded(std::function<void()> deliver);
  // The page went without being released (its process ended): it is made again the next time
  // the window shows or a message needs it; what waits for it waits for that page.
  void page_lost();

  bool released() const { return state_ == Page::released; }
  bool loaded() const { return state_ == Page::loaded; }

 private:
  enum class Page { loading, loaded, released };
  void bring_back();

  std::chrono::milliseconds after_;
  Actions actions_;
  Page state_ = Page::loading;
  bool hidden_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace corvane::platform
