// The GTK event loop and the seam's Host: the window "main" with its web view (given back while
// the window stays hidden), the tray, quit with a code, and the one way onto the main thread for
// work finished elsewhere.

#include <glib-unix.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "platform/linux/host_parts.h"
#include "platform/linux/idle_memory.h"
#include "platform/page_release.h"

namespace corvane::platform {

namespace {

// How long WebKit gets to take a released page down before what it leaves is given back.
constexpr guint kIdleMemoryAfterSeconds = 2;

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

  bool send_to_page(std::string_view json, PageWake wake) override {
    if (!release_ || (wake == PageWake::if_present && release_->released())) {
      return false;
    }
    if (release_->loaded()) {
      return view_ != nullptr && gtk::send_page_message(view_, json);
    }
    release_->when_loaded([this, message = std::string(json)] {
      if (view_ != nullptr) {
        (void)gtk::send_page_message(view_, message);
      }
    });
    return true;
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

  ~GtkHost() override {
    liveness_->alive = false;
    disarm();
  }

 private:
  GtkWindow* build_window(const WindowSettings& settings);
  void build_view();
  void release_view();
  void follow_visibility(std::chrono::milliseconds release_after);
  void arm(std::chrono::milliseconds delay);
  void disarm();
  std::string page_state() const;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  std::string label_;
  std::string page_;
  std::unique_ptr<Window> window_;
  GtkWindow* gtk_window_ = nullptr;
  int view_width_ = 0;
  int view_height_ = 0;
  WebKitWebView* view_ = nullptr;  // owned by the window; null while released
  std::optional<PageRelease> release_;
  guint release_timer_ = 0;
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

GtkWindow* GtkHost::build_window(const WindowSettings& settings) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_default_size(window, settings.width, settings.height);
  if (GdkPixbuf* icon = gtk::pixbuf_from_png(settings.icon_png)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  return window;
}

// The view is made shown inside the window: when the window is hidden it loads out of sight.
void GtkHost::build_view() {
  gtk::ViewSetup view_setup{callbacks_, gtk_window_,
                            [this](std::function<void()> task) { post(std::move(task)); },
                            [this] {
                              if (release_) {
                                release_->page_loaded();
                              }
                            }};
  view_ = gtk::create_web_view(view_setup);
  gtk_widget_set_size_request(GTK_WIDGET(view_), view_width_, view_height_);
  gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk::install_test_hooks(view_);
  gtk::load_start_page(view_, page_);
}

void GtkHost::release_view() {
  if (view_ == nullptr) {
    return;
  }
  // The window held the only reference to the view, and the view the only one to its context.
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  // Once WebKit has finished taking the page down (its processes end, its caches are freed),
  // the heap it freed is given back too, while no page has come back.
  struct Later {
    std::shared_ptr<Liveness> liveness;
    GtkHost* host;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, kIdleMemoryAfterSeconds,
      [](gpointer data) -> gboolean {
        const auto* later = static_cast<Later*>(data);
        if (later->liveness->alive && later->host->view_ == nullptr) {
          gtk::give_back_idle_memory();
        }
        return G_SOURCE_REMOVE;
      },
      new Later{liveness_, this}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void GtkHost::arm(std::chrono::milliseconds delay) {
  disarm();
  release_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer self) -> gboolean {
        auto* host = static_cast<GtkHost*>(self);
        host->release_timer_ = 0;
        host->release_->timer_fired();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkHost::disarm() {
  if (release_timer_ != 0) {
    g_source_remove(release_timer_);
    release_timer_ = 0;
  }
}

std::string GtkHost::page_state() const {
  if (release_->released()) {
    return "released";
  }
  return release_->loaded() ? "loaded" : "loading";
}

// Whatever shows or hides the window (the tray, a second start, a close request), the page
// follows it.
void GtkHost::follow_visibility(std::chrono::milliseconds release_after) {
  PageRelease::Actions actions;
  actions.build = [this] { build_view(); };
  actions.release = [this] { release_view(); };
  actions.arm = [this](std::chrono::milliseconds delay) { arm(delay); };
  actions.disarm = [this] { disarm(); };
  actions.busy = callbacks_->page_busy;
  release_.emplace(release_after, std::move(actions));
  g_signal_connect(gtk_window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkHost*>(self)->release_->window_shown();
                   }),
                   this);
  g_signal_connect(gtk_window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkHost*>(self)->release_->window_hidden();
                   }),
                   this);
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
  page_ = settings.page;
  view_width_ = settings.width;
  view_height_ = settings.height;
  gtk_window_ = build_window(settings);
  window_ = gtk::make_window_adapter(gtk_window_);
  follow_visibility(settings.release_page_after);
  // The page loads in a hidden window too, ready for the tray's "show" (and for what the page
  // does by itself at start, such as connecting).
  build_view();
  gtk::start_test_probe([this] { return view_; }, [this] { return page_state(); });
  if (settings.start_hidden) {
    release_->window_hidden();
  } else {
    gtk_widget_show(GTK_WIDGET(gtk_window_));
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
  disarm();
  return exit_code_;
}

}  // namespace

std::unique_ptr<HostRunner> create_host_runner() {
  return std::make_unique<GtkHost>();
}

}  // namespace corvane::platform
