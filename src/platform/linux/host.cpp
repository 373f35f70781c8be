// The GTK event loop and the seam's Host: the window "main" with its web view, the tray, quit
// with a code, and the one way onto the main thread for work finished elsewhere.

#include <glib-unix.h>

#include <atomic>
#include <cstdio>

#include "platform/linux/host_parts.h"

namespace corvane::platform {

namespace {

// Tasks posted from other threads hold this token; once the loop is gone they are dropped
// instead of touching a host that no longer exists.
struct Liveness {
  std::atomic<bool> alive{true};
};

class GtkHost final : public Host, public HostRunner {
 public:
  int run(const WindowSettings& settings, const AppCallbacks& callbacks,
          std::string& fatal_error) override;

  Window* find_window(std::string_view label) override {
    return label == label_ ? window_.get() : nullptr;
  }

  std::unique_ptr<Tray> create_tray(TrayConfig config, std::string& error) override {
    return gtk::make_status_icon_tray(std::move(config), error);
  }

  bool send_to_page(std::string_view json) override {
    return view_ != nullptr && gtk::send_page_message(view_, json);
  }

  void quit(int code) override {
    exit_code_ = code;
    quit_requested_ = true;
    if (loop_) {
      g_main_loop_quit(loop_);
    }
  }

  void post(std::function<void()> task) override {
    struct Posted {
      std::shared_ptr<Liveness> liveness;
      std::function<void()> task;
    };
    auto* posted = new Posted{liveness_, std::move(task)};
    // Always queued, never run in place: an answer must not re-enter the code that asked, and a
    // thread must never run it itself while the loop is not iterating.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Posted*>(data);
          if (p->liveness->alive) {
            p->task();
          }
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
  }

  ~GtkHost() override { liveness_->alive = false; }

 private:
  GtkWindow* build_window(const WindowSettings& settings, const AppCallbacks& callbacks);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  std::string label_;
  std::unique_ptr<Window> window_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  const AppCallbacks* callbacks_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

gboolean GtkHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (!host->callbacks_->on_window_event || !host->window_) {
    return FALSE;
  }
  return host->callbacks_->on_window_event(*host, *host->window_, WindowEvent::close_requested)
             ? TRUE
             : FALSE;
}

// SIGTERM and SIGINT end the program the way the tray's quit does, so the tunnel is stopped.
gboolean GtkHost::on_quit_signal(gpointer self) {
  static_cast<GtkHost*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

GtkWindow* GtkHost::build_window(const WindowSettings& settings, const AppCallbacks& callbacks) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_default_size(window, settings.width, settings.height);
  if (GdkPixbuf* icon = gtk::pixbuf_from_png(settings.icon_png)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  gtk::ViewSetup view_setup{&callbacks, window,
                            [this](std::function<void()> task) { post(std::move(task)); }};
  WebKitWebView* view = gtk::create_web_view(view_setup);
  view_ = view;
  gtk_widget_set_size_request(GTK_WIDGET(view), settings.width, settings.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  gtk::install_test_hooks(view);
  gtk::load_start_page(view, settings.page);
  return window;
}

int GtkHost::run(const WindowSettings& settings, const AppCallbacks& callbacks,
                 std::string& fatal_error) {
  g_set_prgname(settings.app_id.c_str());
  g_set_application_name(settings.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal_error = "cannot open the display";
    return 1;
  }
  callbacks_ = &callbacks;
  label_ = settings.label;
  GtkWindow* window = build_window(settings, callbacks);
  window_ = gtk::make_window_adapter(window);
  if (settings.start_hidden) {
    // The page loads in the hidden window, ready for the tray's "show".
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  } else {
    gtk_widget_show_all(GTK_WIDGET(window));
  }
  if (callbacks.setup) {
    if (auto error = callbacks.setup(*this)) {
      fatal_error = *error;
      return 1;
    }
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
  const guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, this);
  if (!quit_requested_) {
    g_main_loop_run(loop_);
  }
  g_source_remove(term);
  g_source_remove(interrupt);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  liveness_->alive = false;
  return exit_code_;
}

}  // namespace

std::unique_ptr<HostRunner> create_host_runner() {
  return std::make_unique<GtkHost>();
}

}  // namespace corvane::platform
