#include "app/desktop_texts.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace corvane::app {

namespace {

using json = nlohmann::json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kEnglish{{
    {"tray.status_connected", "Status: Connected"},
    {"tray.status_connecting", "Status: Connecting"},
    {"tray.status_disconnecting", "Status: Disconnecting"},
    {"tray.status_disconnected", "Status: Disconnected"},
    {"tray.status_error", "Status: Error"},
    {"tray.status_blocked", "Status: Blocked (kill switch)"},
    {"tray.status_blocked_always", "Status: Blocked (always require VPN)"},
    {"tray.status_service_missing", "Status: Service not running"},
    {"tray.status_service_refused", "Status: Not allowed to use the service"},
    {"tray.status_reconnecting", "Status: Reconnecting"},
    {"tray.status_reconnecting_attempt", "Status: Reconnecting (attempt {n})"},
    {"tray.status_waiting_network", "Status: Waiting for network"},
    {"tray.show", "Show Window"},
    {"tray.quit", "Quit Corvane"},
    {"btn.connect", "Connect"},
    {"btn.disconnect", "Disconnect"},
    {"notify.lost_title", "Connection lost"},
    {"notify.lost_body", "The VPN tunnel dropped. Your traffic is not protected."},
    {"notify.back_title", "Connected again"},
    {"notify.back_body", "The VPN tunnel is back up."},
    {"notify.blocked_title", "Traffic blocked"},
    {"notify.blocked_body",
     "The kill switch blocks the internet until the tunnel is up or you disconnect."},
}};

// A menu entry or a notification line, not a document.
constexpr std::size_t kMaxTextBytes = 400;

bool known_key(std::string_view key) {
  for (const auto& [k, v] : kEnglish) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

std::string english_text(std::string_view key) {
  for (const auto& [k, v] : kEnglish) {
    if (k == key) return std::string(v);
  }
  return std::string(key);
}

std::string DesktopTexts::text(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = texts_.find(key);
  return found != texts_.end() ? found->second : english_text(key);
}

bool DesktopTexts::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::string DesktopTexts::accept(std::string_view args_json) {
  const json args = json::parse(args_json, nullptr, false);
  if (!args.is_object()) return "command arguments must be an object";
  const auto texts = args.find("texts");
  const auto wanted = args.find("notifications");
  if (texts == args.end() || !texts->is_object())
    return "command argument `texts` must be an object";
  if (wanted == args.end() || !wanted->is_boolean()) {
    return "command argument `notifications` must be true or false";
  }
  std::map<std::string, std::string, std::less<>> taken;
  for (const auto& [key, value] : texts->items()) {
    if (!value.is_string()) return "text `" + key + "` must be a string";
    const auto& text = value.get_ref<const std::string&>();
    // An empty or oversized text would leave the menu without a readable entry.
    if (text.empty() || text.size() > kMaxTextBytes)
      return "text `" + key + "` has no usable length";
    if (known_key(key)) taken.emplace(key, text);
  }
  std::lock_guard lock(mutex_);
  texts_ = std::move(taken);
  notifications_ = wanted->get<bool>();
  return {};
}

bool dispatch_texts_command(DesktopTexts& texts, std::string_view name, std::string_view args_json,
                            const platform::BridgeAnswer& answer,
                            const std::function<void()>& changed) {
  if (name != "app_texts") return false;
  const std::string error = texts.accept(args_json);
  if (!error.empty()) {
    answer(false, json(error).dump(-1, ' ', false, json::error_handler_t::replace));
    return true;
  }
  answer(true, "null");
  if (changed) changed();
  return true;
}

}  // namespace corvane::app
