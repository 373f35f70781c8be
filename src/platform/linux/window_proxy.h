#pragma once
// The main window as corvane sees it: the seam's Window whose drawing lives in the window
// process. Its state (shown or not, where it was put, its monitor) is kept here, so it holds
// while no window process runs, and each operation goes down to the process when there is one.

#include <functional>
#include <optional>
#include <string>

#include "platform/host.h"

namespace corvane::platform::gtk {

class WindowProxy final : public Window {
 public:
  struct Hooks {
    std::function<bool(const std::string& json)> send;  // false: no window process now
    std::function<void()> shown;                        // after the state turned to shown
    std::function<void()> hidden;                       // after the state turned to hidden
  };
  explicit WindowProxy(Hooks hooks) : hooks_(std::move(hooks)) {}

  std::optional<MonitorSize> monitor_size() override;
  bool move_to(int x, int y) override;
  bool show() override;
  bool hide() override;
  bool focus() override;
  std::optional<bool> is_visible() override { return visible_; }
  bool start_drag() override;

  // What the window process reported.
  void monitor_reported(MonitorSize size) { monitor_ = size; }
  void press_reported() { pressed_ = true; }
  // A new window process starts from this: the place asked for last, shown or not.
  void describe_into(std::string& init_json) const;
  // The window process ended by itself: its window is gone.
  void lost();

 private:
  Hooks hooks_;
  bool visible_ = false;
  bool pressed_ = false;
  std::optional<std::pair<int, int>> place_;  // physical pixels
  std::optional<MonitorSize> monitor_;
};

}  // namespace corvane::platform::gtk
