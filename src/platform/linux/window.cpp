// The main window as the seam's Window, inside the window process: geometry in physical pixels,
// visibility, focus.

#include <optional>
#include <utility>

#include "platform/linux/view_parts.h"

namespace corvane::platform::gtk {

namespace {

class GtkWindowAdapter final : public Window {
 public:
  explicit GtkWindowAdapter(GtkWindow* window) : window_(window) {}

  std::optional<MonitorSize> monitor_size() override {
    GtkWidget* widget = GTK_WIDGET(window_);
    gtk_widget_realize(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (!gdk_window) {
      return std::nullopt;
    }
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window);
    if (!monitor) {
      return std::nullopt;
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return MonitorSize{area.width * scale, area.height * scale};
  }

  bool move_to(int x, int y) override {
    // GTK positions in logical pixels; the caller speaks physical ones.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gtk_window_move(window_, x / scale, y / scale);
    // GTK keeps a hidden window's position for its next map, but whether that map's configure
    // request carries it depends on when the queued resize runs: the window then and then came
    // back where it was before it was hidden. Moved again once mapped, it goes where it was put.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)) == FALSE) {
      moved_while_hidden_ = std::make_pair(x / scale, y / scale);
    } else {
      moved_while_hidden_.reset();
    }
    return true;
  }

  bool show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    if (moved_while_hidden_ && gtk_widget_get_mapped(GTK_WIDGET(window_)) != FALSE) {
      gtk_window_move(window_, moved_while_hidden_->first, moved_while_hidden_->second);
      moved_while_hidden_.reset();
    }
    return true;
  }

  bool hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return true;
  }

  bool focus() override {
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
    return true;
  }

  std::optional<bool> is_visible() override {
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }

  bool start_drag() override {
    const PressMemory press = last_press(window_);
    if (press.button == 0) {
      return false;
    }
    gtk_window_begin_move_drag(window_, press.button, press.root_x, press.root_y, press.time);
    return true;
  }

 private:
  GtkWindow* window_;
  std::optional<std::pair<int, int>> moved_while_hidden_;  // logical pixels
};

}  // namespace

constexpr const char* kPressKey = "corvane-last-press";

void remember_press(GtkWindow* window, const PressMemory& press) {
  g_object_set_data_full(G_OBJECT(window), kPressKey, new PressMemory(press),
                         [](gpointer p) { delete static_cast<PressMemory*>(p); });
}

PressMemory last_press(GtkWindow* window) {
  const auto* press =
      static_cast<const PressMemory*>(g_object_get_data(G_OBJECT(window), kPressKey));
  return press ? *press : PressMemory{};
}

std::unique_ptr<Window> make_window_adapter(GtkWindow* window) {
  return std::make_unique<GtkWindowAdapter>(window);
}

}  // namespace corvane::platform::gtk
