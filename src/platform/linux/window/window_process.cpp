// corvane-window: the window and its web view, in a process of their own so that corvane itself
// never loads the web engine. It talks to corvane over the socket it inherits and to nothing
// else, and it ends with corvane.

#include <sys/prctl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/host_parts.h"
#include "platform/linux/view_parts.h"
#include "platform/linux/window_channel.h"
#include "platform/linux/window_link.h"

namespace corvane::platform::gtk {
namespace {

using nlohmann::json;

std::string text_of(const json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int int_of(const json& message, const char* key, int otherwise = 0) {
  const auto it = message.find(key);
  return it != message.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

bool bool_of(const json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

// The page's bridge, answered by corvane: each message goes up with a number of its own.
class LinkedBridge final : public BridgeHandler {
 public:
  explicit LinkedBridge(WindowChannel& link) : link_(link) {}

  std::string page_script() override { return script; }
  void handle_message(std::string_view message, BridgeReply reply) override {
    const int n = remember(std::move(reply));
    (void)link_.send(json{{"t", "message"}, {"n", n}, {"text", std::string(message)}}.dump(
        -1, ' ', false, json::error_handler_t::replace));
  }
  void refuse_too_large(std::string_view head, std::size_t length, BridgeReply reply) override {
    const int n = remember(std::move(reply));
    (void)link_.send(
        json{{"t", "too_large"}, {"n", n}, {"head", std::string(head)}, {"length", length}}.dump(
            -1, ' ', false, json::error_handler_t::replace));
  }
  void answer(int n, std::string text) {
    const auto it = replies_.find(n);
    if (it == replies_.end()) {
      return;
    }
    auto reply = std::move(it->second);
    replies_.erase(it);
    reply(std::move(text));
  }

  std::string script;

 private:
  int remember(BridgeReply reply) {
    replies_[++last_] = std::move(reply);
    return last_;
  }
  WindowChannel& link_;
  std::map<int, BridgeReply> replies_;
  int last_ = 0;
};

class WindowProcess {
 public:
  WindowProcess()
      : link_(
            kWindowLinkFd, [this](const std::string& frame) { on_frame(frame); },
            [] {
              // corvane has gone or let the page go: nothing here outlives it.
              std::_Exit(0);
            }),
        bridge_(link_) {}

 private:
  void on_frame(const std::string& frame);
  void on_message(const json& message);
  void build(const json& init);
  void report_monitor();
  void file_arrived(int n, std::optional<ServedFile> file);

  WindowChannel link_;
  LinkedBridge bridge_;
  GtkWindow* gtk_window_ = nullptr;
  std::unique_ptr<Window> window_;
  WebKitWebView* view_ = nullptr;
  std::map<int, std::function<void(std::optional<ServedFile>)>> serving_;
  int last_serve_ = 0;
  // A file whose bytes are still arriving in raw frames.
  struct Incoming {
    int n = 0;
    std::size_t size = 0;
    ServedFile file;
  };
  std::optional<Incoming> incoming_;
  std::optional<MonitorSize> reported_;
};

void WindowProcess::on_frame(const std::string& frame) {
  if (incoming_) {
    incoming_->file.bytes += frame;
    if (incoming_->file.bytes.size() >= incoming_->size) {
      Incoming done = std::move(*incoming_);
      incoming_.reset();
      file_arrived(done.n, std::move(done.file));
    }
    return;
  }
  const json message = json::parse(frame, nullptr, false);
  if (!message.is_object()) {
    g_printerr("corvane-window: unreadable message from corvane\n");
    return;
  }
  try {
    on_message(message);
  } catch (const json::exception& fault) {
    g_printerr("corvane-window: a message was not understood: %s\n", fault.what());
  }
}

void WindowProcess::file_arrived(int n, std::optional<ServedFile> file) {
  const auto it = serving_.find(n);
  if (it == serving_.end()) {
    return;
  }
  auto done = std::move(it->second);
  serving_.erase(it);
  done(std::move(file));
}

void WindowProcess::on_message(const json& message) {
  const std::string type = text_of(message, "t");
  if (type == "init" && gtk_window_ == nullptr) {
    build(message);
  } else if (type == "script") {
    bridge_.script = text_of(message, "source");
    if (view_ != nullptr) {
      refresh_bridge_script(view_);
    }
  } else if (type == "reply") {
    bridge_.answer(int_of(message, "n"), text_of(message, "text"));
  } else if (type == "file") {
    const int n = int_of(message, "n");
    if (!bool_of(message, "found")) {
      file_arrived(n, std::nullopt);
      return;
    }
    Incoming incoming{n, static_cast<std::size_t>(int_of(message, "size")),
                      ServedFile{text_of(message, "type"), {}}};
    if (incoming.size == 0) {
      file_arrived(n, std::move(incoming.file));
      return;
    }
    incoming_ = std::move(incoming);
  } else if (window_ == nullptr) {
    return;  // nothing below means anything before the window exists
  } else if (type == "page") {
    if (view_ != nullptr) {
      (void)send_page_message(view_, text_of(message, "json"));
    }
  } else if (type == "show") {
    window_->show();
  } else if (type == "hide") {
    window_->hide();
  } else if (type == "focus") {
    const auto time = message.find("time");
    gtk_window_present_with_time(gtk_window_, time != message.end() && time->is_number_unsigned()
                                                  ? time->get<guint32>()
                                                  : GDK_CURRENT_TIME);
  } else if (type == "drag") {
    window_->start_drag();
  } else if (type == "move") {
    window_->move_to(int_of(message, "x"), int_of(message, "y"));
  } else if (type == "probe" && view_ != nullptr) {
    run_probe_script(view_, text_of(message, "line"));
  }
}

void WindowProcess::report_monitor() {
  const auto size = window_->monitor_size();
  if (!size ||
      (reported_ && reported_->width == size->width && reported_->height == size->height)) {
    return;
  }
  reported_ = size;
  (void)link_.send(json{{"t", "monitor"}, {"width", size->width}, {"height", size->height}}.dump());
}

void WindowProcess::build(const json& init) {
  g_set_prgname(text_of(init, "app_id").c_str());
  g_set_application_name(text_of(init, "title").c_str());
  bridge_.script = text_of(init, "script");
  gtk_window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(gtk_window_, text_of(init, "title").c_str());
  gtk_window_set_decorated(gtk_window_, bool_of(init, "decorated"));
  gtk_window_set_resizable(gtk_window_, bool_of(init, "resizable"));
  const int width = int_of(init, "width");
  const int height = int_of(init, "height");
  gtk_window_set_default_size(gtk_window_, width, height);
  if (const auto icon = init.find("icon"); icon != init.end() && icon->is_array()) {
    std::vector<std::uint8_t> png;
    for (const auto& byte : *icon) {
      png.push_back(byte.is_number_unsigned() ? byte.get<std::uint8_t>() : 0);
    }
    if (GdkPixbuf* pixbuf = pixbuf_from_png(png)) {
      gtk_window_set_icon(gtk_window_, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  // Whether a close goes ahead is corvane's to decide: the request goes up, the window stays.
  g_signal_connect(gtk_window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     (void)static_cast<WindowProcess*>(self)->link_.send(R"({"t":"close"})");
                     return TRUE;
                   }),
                   this);
  g_signal_connect(gtk_window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<WindowProcess*>(self)->report_monitor();
                     return FALSE;
                   }),
                   this);
  window_ = make_window_adapter(gtk_window_);

  ViewSetup setup;
  setup.bridge = &bridge_;
  setup.window = gtk_window_;
  setup.post = [](std::function<void()> task) {
    auto* held = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  setup.serve = [this](std::string path, std::function<void(std::optional<ServedFile>)> done) {
    const int n = ++last_serve_;
    serving_[n] = std::move(done);
    (void)link_.send(json{{"t", "serve"}, {"n", n}, {"path", path}}.dump(
        -1, ' ', false, json::error_handler_t::replace));
  };
  setup.loaded = [this] { (void)link_.send(R"({"t":"loaded"})"); };
  setup.pressed = [this] { (void)link_.send(R"({"t":"press"})"); };
  view_ = create_web_view(setup);
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<WindowProcess*>(self)->view_ = nullptr;
                   }),
                   this);
  install_test_hooks(view_);
  load_start_page(view_, text_of(init, "page"));
  if (init.contains("x") && init.contains("y")) {
    window_->move_to(int_of(init, "x"), int_of(init, "y"));
  }
  report_monitor();
  if (bool_of(init, "visible")) {
    window_->show();
  }
}

}  // namespace
}  // namespace corvane::platform::gtk

int main(int argc, char** argv) {
  using namespace corvane::platform::gtk;
  if (argc != 2 || std::strcmp(argv[1], kWindowLinkArgument) != 0) {
    std::fprintf(stderr, "corvane-window is started by corvane, not by hand\n");
    return 2;
  }
  // corvane asked for this before starting us; should it have died before, the link's end of
  // file ends us at once.
  (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "corvane-window: cannot open the display\n");
    return 1;
  }
  WindowProcess process;
  gtk_main();
  return 0;
}
