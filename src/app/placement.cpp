#include "app/placement.h"

#include "app/identity.h"

namespace corvane::app {

namespace {
constexpr int kRightMargin = 12;
constexpr int kBottomMargin = 52;
}  // namespace

Position main_window_position(platform::MonitorSize monitor) {
  return {monitor.width - (kMainWindowWidth + kRightMargin),
          monitor.height - (kMainWindowHeight + kBottomMargin)};
}

void place_main_window(platform::Window& window) {
  const auto monitor = window.monitor_size();
  if (!monitor) {
    return;
  }
  const Position at = main_window_position(*monitor);
  (void)window.move_to(at.x, at.y);
}

}  // namespace corvane::app
