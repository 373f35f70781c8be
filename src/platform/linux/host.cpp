// The GTK event loop and the seam's Host: the tray, quit with a code, the one way onto the main
// thread for work finished elsewhere, and the window "main", drawn by a process of its own
// (corvane-window) that runs while the page exists and ends when the hidden window gives its page
// back. corvane itself never loads the web engine.

#include <glib-unix.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/linux/host_parts.h"
#include "platform/linux/idle_memory.h"
#include "platform/linux/page_process.h"
#include "platform/linux/window_proxy.h"
#include "platform/page_release.h"

namespace corvane::platform {

namespace {

// How long the window process gets to end before what corvane freed is given back.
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
    const std::string message = nlohmann::json{{"t", "page"}, {"json", std::string(json)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (release_->loaded()) {
      return page_ != nullptr && page_->send(message);
    }
    release_->when_loaded([this, message] {
      if (page_ != nullptr) {
        (void)page_->send(message);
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
    page_.reset();
  }

 private:
  std::string describe_window(const WindowSettings& settings) const;
  void build_page();
  void release_page();
  void page_gone();
  void close_requested();
  void follow_visibility(std::chrono::milliseconds release_after);
  void arm(std::chrono::milliseconds delay);
  void disarm();
  std::string page_state() const;
  bool to_page(const std::string& json) { return page_ != nullptr && page_->send(json); }
  static gboolean on_quit_signal(gpointer self);

  std::string label_;
  std::string init_;  // the window process's first message, without its place and state
  std::unique_ptr<gtk::WindowProxy> window_;
  std::unique_ptr<gtk::PageProcess> page_;  // null while the page is released
  std::optional<PageRelease> release_;
  guint release_timer_ = 0;
  const AppCallbacks* callbacks_ = nullptr;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
};

// SIGTERM and SIGINT end the program the way the tray's quit does, so the tunnel is stopped.
gboolean GtkHost::on_quit_signal(gpointer self) {
  static_cast<GtkHost*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

std::string GtkHost::describe_window(const WindowSettings& settings) const {
  return nlohmann::json{
      {"t", "init"},
      {"title", settings.title},
      {"app_id", settings.app_id},
      {"width", settings.width},
      {"height", settings.height},
      {"resizable", settings.resizable},
      {"decorated", settings.decorated},
      {"page", settings.page},
      {"icon", std::vector<std::uint8_t>(settings.icon_png.begin(), settings.icon_png.end())}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The window process starts with the window where it was put, shown when it is; its page loads
// out of sight when the window is hidden.
void GtkHost::build_page() {
  page_.reset();
  const auto program = gtk::window_program();
  if (!program) {
    g_printerr("corvane: the window program corvane-window is not beside corvane\n");
    return;
  }
  gtk::PageProcessEvents events;
  events.loaded = [this] {
    if (release_) {
      release_->page_loaded();
    }
  };
  events.close_requested = [this] { close_requested(); };
  events.pressed = [this] { window_->press_reported(); };
  events.monitor = [this](MonitorSize size) { window_->monitor_reported(size); };
  events.gone = [this] { page_gone(); };
  events.post = [this](std::function<void()> task) { post(std::move(task)); };
  std::string init = init_;
  window_->describe_into(init);
  std::string error;
  page_ = gtk::PageProcess::start(*program, *callbacks_, init, std::move(events), error);
  if (!page_) {
    g_printerr("corvane: %s\n", error.c_str());
  }
}

void GtkHost::release_page() {
  if (page_ == nullptr) {
    return;
  }
  page_.reset();
  // Once the window process has ended, the heap corvane kept for its messages is given back too,
  // while no page has come back.
  struct Later {
    std::shared_ptr<Liveness> liveness;
    GtkHost* host;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, kIdleMemoryAfterSeconds,
      [](gpointer data) -> gboolean {
        const auto* later = static_cast<Later*>(data);
        if (later->liveness->alive && later->host->page_ == nullptr) {
          gtk::give_back_idle_memory();
        }
        return G_SOURCE_REMOVE;
      },
      new Later{liveness_, this}, [](gpointer data) { delete static_cast<Later*>(data); });
}

// The window process ended by itself (it crashed, or was killed): its window went with it. The
// page is made again the next time the window shows or the page is needed.
void GtkHost::page_gone() {
  g_printerr("corvane: the window process ended\n");
  page_.reset();
  release_->page_lost();
  window_->lost();
}

void GtkHost::close_requested() {
  const bool refused = callbacks_->on_window_event &&
                       callbacks_->on_window_event(*this, *window_, WindowEvent::close_requested);
  if (!refused) {
    window_->hide();
  }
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
  actions.build = [this] { build_page(); };
  actions.release = [this] { release_page(); };
  actions.arm = [this](std::chrono::milliseconds delay) { arm(delay); };
  actions.disarm = [this] { disarm(); };
  actions.busy = callbacks_->page_busy;
  release_.emplace(release_after, std::move(actions));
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
  init_ = describe_window(settings);
  gtk::WindowProxy::Hooks hooks;
  hooks.send = [this](const std::string& json) { return to_page(json); };
  hooks.shown = [this] { release_->window_shown(); };
  hooks.hidden = [this] { release_->window_hidden(); };
  window_ = std::make_unique<gtk::WindowProxy>(std::move(hooks));
  follow_visibility(settings.release_page_after);
  // The page loads in a hidden window too, ready for the tray's "show" (and for what the page
  // does by itself at start, such as connecting).
  build_page();
  gtk::start_test_probe(
      [this](const std::string& line) {
        return to_page(nlohmann::json{{"t", "probe"}, {"line", line}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace));
      },
      [this] { return page_state(); });
  if (settings.start_hidden) {
    release_->window_hidden();
  } else {
    window_->show();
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
  // The window goes with the loop, not with the host object.
  page_.reset();
  return exit_code_;
}

}  // namespace

std::unique_ptr<HostRunner> create_host_runner() {
  return std::make_unique<GtkHost>();
}

}  // namespace corvane::platform
