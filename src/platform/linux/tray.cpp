// The tray through GtkStatusIcon: the one GTK 3 tray that reports clicks. Without an XEmbed
// tray host it simply stays invisible and the program runs on.

#include <map>

#include "platform/linux/host_parts.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace corvane::platform::gtk {

namespace {

class StatusIconTray;
// Test builds: the tray a test drives (the program builds one).
[[maybe_unused]] StatusIconTray* probed_tray = nullptr;

class StatusIconTray final : public Tray {
 public:
  explicit StatusIconTray(TrayConfig config) : config_(std::move(config)) {}

  ~StatusIconTray() override {
    if (probed_tray == this) {
      probed_tray = nullptr;
    }
    if (icon_) {
      g_object_unref(icon_);
    }
    if (menu_) {
      gtk_widget_destroy(menu_);
    }
  }

  bool build(std::string& error) {
    GdkPixbuf* image = pixbuf_from_png(config_.icon_png);
    if (!image) {
      error = "the tray image could not be decoded";
      return false;
    }
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const MenuEntry& entry : config_.entries) {
      add_entry(entry);
    }
    icon_ = gtk_status_icon_new_from_pixbuf(image);
    g_object_unref(image);
    gtk_status_icon_set_tooltip_text(icon_, config_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, config_.tooltip.c_str());
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return true;
  }

  void set_entry_text(std::string_view id, const std::string& text) override {
    auto it = items_.find(std::string(id));
    if (it != items_.end()) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    }
  }

  void set_entry_enabled(std::string_view id, bool enabled) override {
    auto it = items_.find(std::string(id));
    if (it != items_.end()) {
      gtk_widget_set_sensitive(it->second, enabled);
    }
  }

  // The freedesktop notification service's Notify, asked without waiting. Without a session
  // bus in the environment nothing is asked: connecting would try to start one.
  void notify(const std::string& title, const std::string& body) override {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      return;
    }
    auto* notice = new Notice{title, body};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &StatusIconTray::on_bus, notice);
  }

#ifdef CORVANE_TEST_BUILD
  // What a test sees of the menu, as a JSON array of [id, text, enabled] in display order.
  std::string describe() const {
    // UTF-8 bytes pass through: escaped as octal they would not be JSON.
    std::string multibyte;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      multibyte += static_cast<char>(byte);
    }
    std::string json = "[";
    for (const MenuEntry& entry : config_.entries) {
      GtkWidget* item = items_.at(entry.id);
      gchar* id = g_strescape(entry.id.c_str(), multibyte.c_str());
      gchar* text = g_strescape(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), multibyte.c_str());
      json += std::string(json.size() > 1 ? "," : "") + "[\"" + id + "\",\"" + text + "\"," +
              (gtk_widget_get_sensitive(item) ? "true" : "false") + "]";
      g_free(id);
      g_free(text);
    }
    return json + "]";
  }

  // Chooses an entry the way the menu does; a greyed entry cannot be chosen.
  bool choose(const std::string& id) {
    auto it = items_.find(id);
    if (it == items_.end() || !gtk_widget_get_sensitive(it->second)) {
      return false;
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    return true;
  }

  void click() {
    g_signal_emit_by_name(icon_, "activate");
  }
#endif

 private:
  struct Notice {
    std::string title;
    std::string body;
  };

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
      return;
    }
    GVariantBuilder actions;
    GVariantBuilder hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args =
        g_variant_new("(susssasa{sv}i)", "Corvane", 0u, "corvane", notice->title.c_str(),
                      notice->body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }

  void add_entry(const MenuEntry& entry) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), "corvane-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
    items_[entry.id] = item;
  }

  static void on_item(GtkMenuItem* item, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvane-id"));
    auto* tray = static_cast<StatusIconTray*>(self);
    if (id && tray->config_.on_menu) {
      tray->config_.on_menu(id);
    }
  }

  // One completed left click is one click event.
  static void on_activate(GtkStatusIcon*, gpointer self) {
    static_cast<StatusIconTray*>(self)->report(TrayEvent::click);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->type == GDK_2BUTTON_PRESS) {
      static_cast<StatusIconTray*>(self)->report(TrayEvent::double_click);
    }
    return FALSE;
  }

  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* tray = static_cast<StatusIconTray*>(self);
    gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
  }

  void report(TrayEvent event) {
    if (config_.on_event) {
      config_.on_event(event);
    }
  }

  TrayConfig config_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
};

}  // namespace

#ifdef CORVANE_TEST_BUILD
std::string tray_probe(const std::string& command) {
  if (!probed_tray) {
    return "null";
  }
  if (command == "entries") {
    return probed_tray->describe();
  }
  if (command == "click") {
    probed_tray->click();
    return "true";
  }
  if (command.starts_with("choose ")) {
    return probed_tray->choose(command.substr(7)) ? "true" : "false";
  }
  return "null";
}
#endif

std::unique_ptr<Tray> make_status_icon_tray(TrayConfig config, std::string& error) {
  auto tray = std::make_unique<StatusIconTray>(std::move(config));
  if (!tray->build(error)) {
    return nullptr;
  }
#ifdef CORVANE_TEST_BUILD
  probed_tray = tray.get();
#endif
  return tray;
}

}  // namespace corvane::platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
