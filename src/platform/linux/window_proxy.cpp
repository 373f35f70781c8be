#include "platform/linux/window_proxy.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace corvane::platform::gtk {

namespace {

// Before the window has said where it is: the monitor a new window appears on.
std::optional<MonitorSize> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) {
    return std::nullopt;
  }
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorSize{area.width * scale, area.height * scale};
}

}  // namespace

std::optional<MonitorSize> WindowProxy::monitor_size() {
  return monitor_ ? monitor_ : primary_monitor();
}

bool WindowProxy::move_to(int x, int y) {
  place_ = std::make_pair(x, y);
  (void)hooks_.send(nlohmann::json{{"t", "move"}, {"x", x}, {"y", y}}.dump());
  return true;
}

bool WindowProxy::show() {
  const bool was = visible_;
  visible_ = true;
  (void)hooks_.send(R"({"t":"show"})");
  if (!was && hooks_.shown) {
    hooks_.shown();
  }
  return true;
}

bool WindowProxy::hide() {
  const bool was = visible_;
  visible_ = false;
  (void)hooks_.send(R"({"t":"hide"})");
  if (was && hooks_.hidden) {
    hooks_.hidden();
  }
  return true;
}

bool WindowProxy::focus() {
  // The time of the event that asked (a tray click), so the window manager lets the window have
  // the focus.
  (void)hooks_.send(nlohmann::json{{"t", "focus"}, {"time", gtk_get_current_event_time()}}.dump());
  return true;
}

bool WindowProxy::start_drag() {
  return pressed_ && hooks_.send(R"({"t":"drag"})");
}

void WindowProxy::describe_into(std::string& init_json) const {
  auto init = nlohmann::json::parse(init_json, nullptr, false);
  init["visible"] = visible_;
  if (place_) {
    init["x"] = place_->first;
    init["y"] = place_->second;
  }
  init_json = init.dump();
}

void WindowProxy::lost() {
  pressed_ = false;
  const bool was = visible_;
  visible_ = false;
  if (was && hooks_.hidden) {
    hooks_.hidden();
  }
}

}  // namespace corvane::platform::gtk
