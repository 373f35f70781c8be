// The contract suite's hands on X11 and GTK: the host's own toplevels found by their kind and
// title, a close request sent as a window manager sends it, and a click handed to the tray icon.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "system_driver.h"

namespace corvane::platform::contract {
namespace {

// The first of the program's toplevels that `wanted` accepts, or null.
template <class Wanted>
GtkWidget* find_toplevel(Wanted wanted) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    if (wanted(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// The main window is drawn by the host's window process: found on the X server by its title,
// once that process has shown it.
::Window main_window(Display* display) {
  ::Window root = DefaultRootWindow(display);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) {
    return 0;
  }
  ::Window found = 0;
  for (unsigned int i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::strcmp(name, kWindowTitle) == 0) {
        XWindowAttributes attributes{};
        const bool shown = XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                           attributes.map_state == IsViewable;
        if (shown) {
          found = children[i];
        }
      }
      XFree(name);
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

// Another process's windows may go while they are read (the window process makes and ends
// windows of its own): an X error about one is expected while this lives, never fatal.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(gdk_x11_lookup_xdisplay(display)) {
    gdk_x11_display_error_trap_push(display_);
  }
  ~XErrorTrap() { gdk_x11_display_error_trap_pop_ignored(display_); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  GdkDisplay* display_;
};

Display* host_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display)
                                                           : nullptr;
}

}  // namespace

std::optional<std::string> desktop_missing() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    return "no X display (DISPLAY is not set)";
  }
  // Left open: an X server whose last client leaves resets itself, and would refuse the host's
  // own connection meanwhile.
  static Display* const display = XOpenDisplay(name);
  if (display == nullptr) {
    return std::string("the X display ") + name + " cannot be opened";
  }
  return std::nullopt;
}

std::optional<Origin> window_origin() {
  Display* display = host_display();
  if (display == nullptr) {
    return std::nullopt;
  }
  const XErrorTrap trap(display);
  const ::Window window = main_window(display);
  if (window == 0) {
    return std::nullopt;
  }
  int x = 0;
  int y = 0;
  ::Window child = 0;
  // Asks the X server, in its own (physical) pixels.
  if (XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) ==
      0) {
    return std::nullopt;
  }
  return Origin{x, y};
}

// What a window manager sends for the close command (Alt+F4, the title bar's button).
bool request_close() {
  Display* display = host_display();
  if (display == nullptr) {
    return false;
  }
  const XErrorTrap trap(display);
  const ::Window window = main_window(display);
  if (window == 0) {
    return false;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  return sent != 0;
}

// The status icon's own window is a plug waiting for a tray to embed it; Xvfb runs no tray, so
// the X server never routes pointer events to it. The press and release therefore enter GDK's
// queue, where the server's events would arrive, and take the rest of the way as a real click.
bool click_tray() {
  GtkWidget* icon = find_toplevel([](GtkWidget* widget) {
    return std::strcmp(G_OBJECT_TYPE_NAME(widget), "GtkTrayIcon") == 0;
  });
  GdkWindow* native = icon != nullptr ? gtk_widget_get_window(icon) : nullptr;
  if (native == nullptr) {
    return false;
  }
  GdkDisplay* display = gdk_window_get_display(native);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0;
  int y = 0;
  gdk_window_get_origin(native, &x, &y);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(native));
    event->button.button = 1;
    event->button.x = 4;
    event->button.y = 4;
    event->button.x_root = x + 4;
    event->button.y_root = y + 4;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, pointer);
    gdk_display_put_event(display, event);  // copies the event
    gdk_event_free(event);
  }
  return true;
}

void deliver_queued() {
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
}

namespace {

struct Process {
  int parent = 0;
  std::string name;
};

// Read while processes come and go: one that ends meanwhile is left out, never an error (this
// runs inside the host's loop, which an exception must not cross).
std::map<int, Process> all_processes() {
  std::map<int, Process> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    const auto [last, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc() || last != name.data() + name.size()) {
      continue;
    }
    std::ifstream stat(it->path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      continue;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    Process process;
    rest >> state >> process.parent;
    process.name = text.substr(open + 1, close - open - 1);
    if (rest && state != "Z") {
      found[pid] = process;
    }
  }
  return found;
}

}  // namespace

// WebKit's helpers, wherever they sit below us (a sandbox may start them through bwrap).
int engine_parts() {
  const auto processes = all_processes();
  int count = 0;
  for (const auto& [pid, process] : processes) {
    if (process.name.rfind("WebKit", 0) != 0) {
      continue;
    }
    for (int up = process.parent; up > 1;) {
      if (up == getpid()) {
        ++count;
        break;
      }
      const auto parent = processes.find(up);
      up = parent == processes.end() ? 0 : parent->second.parent;
    }
  }
  return count;
}

std::vector<std::string> tray_requests_received(const std::vector<std::string>& bridge_messages) {
  std::vector<std::string> requests;
  for (const std::string& message : bridge_messages) {
    for (const char* action : {"connect", "disconnect"}) {
      if (message == std::string(R"({"tray":")") + action + "\"}") {
        requests.emplace_back(action);
      }
    }
  }
  return requests;
}

// WebKitGTK needs nothing prepared.
EngineForPages::EngineForPages() = default;
EngineForPages::~EngineForPages() = default;

}  // namespace corvane::platform::contract
