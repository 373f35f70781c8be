#include "app/bridge.h"

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "app/tray_menu.h"
#include "commands/arguments.h"

namespace corvane::lib {

namespace {

using nlohmann::json;

// The largest command arguments, with room for the envelope around them.
constexpr std::size_t kMaxMessageBytes = commands::kMaxArgumentsBytes + 4096;

void fail(const platform::BridgeAnswer& answer, const std::string& text) {
  answer(false, json(text).dump());
}

const std::string* string_member(const json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

Bridge::Bridge(Dispatch dispatch, KeyValueStore& store)
    : dispatch_(std::move(dispatch)), store_(store) {}

void Bridge::attach(platform::Host& host) {
  host_ = &host;
}

void Bridge::act_on_window(const std::string& op, const platform::BridgeAnswer& answer) {
  platform::Window* window = host_ ? host_->find_window(kMainWindowLabel) : nullptr;
  if (!window) {
    return fail(answer, "no window");
  }
  if (op == "show") {
    show_main_window(*host_);
  } else {
    window->start_drag();  // without a button down there is nothing to drag: not an error
  }
  answer(true, "null");
}

std::string Bridge::store_snapshot_json() {
  return store_.snapshot_json();
}

void Bridge::handle_message(std::string_view message_json, platform::BridgeAnswer answer) {
  // A parsed tree costs many times its text: the command's own size limit must hold before the
  // whole message is parsed here, not only after.
  if (message_json.size() > kMaxMessageBytes) {
    return fail(answer, "bridge message is too large: " + std::to_string(message_json.size()) +
                            " bytes (at most " + std::to_string(kMaxMessageBytes) + ")");
  }
  const json message = json::parse(message_json, nullptr, false);
  const std::string* op = message.is_object() ? string_member(message, "op") : nullptr;
  if (!op) {
    return fail(answer, "malformed bridge message");
  }

  if (*op == "drag" || *op == "show") {
    return act_on_window(*op, answer);
  }
  if (*op == "invoke") {
    const std::string* command = string_member(message, "command");
    if (!command) {
      return fail(answer, "malformed bridge message");
    }
    const auto args = message.find("args");
    const std::string args_json = args == message.end() || args->is_null() ? "{}" : args->dump();
    if (!dispatch_(*command, args_json, answer)) {
      fail(answer, "unknown command: " + *command);
    }
    return;
  }
  const std::string* key = string_member(message, "key");
  if (!key) {
    return fail(answer, "malformed bridge message");
  }
  std::string error;
  if (*op == "store.set") {
    const std::string* value = string_member(message, "value");
    if (!value) {
      return fail(answer, "malformed bridge message");
    }
    error = store_.set(*key, *value);
  } else if (*op == "store.remove") {
    error = store_.remove(*key);
  } else {
    return fail(answer, "malformed bridge message");
  }
  if (error.empty()) {
    answer(true, "null");
  } else {
    fail(answer, error);
  }
}

}  // namespace corvane::lib
