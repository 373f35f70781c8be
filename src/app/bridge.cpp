#include "app/bridge.h"

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "app/tray_menu.h"
#include "commands/arguments.h"
#include "common/json_tree.h"

namespace corvane::app {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxMessageBytes = platform::kMaxBridgeMessageBytes;
static_assert(kMaxMessageBytes >= commands::kMaxArgumentsBytes + 4096,
              "the largest command arguments fit, with room for the envelope around them");
// The arguments may nest as deep as a command reads; the envelope adds one level.
constexpr std::size_t kMaxMessageDepth = common::kMaxJsonDepth + 1;

void fail(const platform::BridgeAnswer& answer, const std::string& text) {
  answer(false, json(text).dump());
}

// {"id":..,"ok":..,"value"|"error":..}. Ordered: the answer's members reach the page as the
// command wrote them; an answer that is not JSON is handed on as an error text.
std::string reply_text(const nlohmann::ordered_json& id, bool ok, const std::string& answer) {
  auto value = nlohmann::ordered_json::parse(answer, nullptr, false);
  if (value.is_discarded()) {
    ok = false;
    value = answer;
  }
  nlohmann::ordered_json out = {{"id", id}, {"ok", ok}};
  out[ok ? "value" : "error"] = std::move(value);
  return out.dump();
}

// The id of a message too large to parse, read from its start ({"id":N,...}); null otherwise.
nlohmann::ordered_json leading_id(std::string_view text) {
  constexpr std::string_view prefix = R"({"id":)";
  if (!text.starts_with(prefix)) {
    return nullptr;
  }
  std::int64_t id = 0;
  std::size_t digits = 0;
  for (char c : text.substr(prefix.size(), 18)) {
    if (c < '0' || c > '9') {
      break;
    }
    id = id * 10 + (c - '0');
    ++digits;
  }
  const std::size_t after = prefix.size() + digits;
  const bool ends = after < text.size() && (text[after] == ',' || text[after] == '}');
  return digits > 0 && ends ? nlohmann::ordered_json(id) : nlohmann::ordered_json(nullptr);
}

const std::string* string_member(const json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

Bridge::Bridge(Dispatch dispatch, KeyValueStore& store, std::string page_bridge_js,
               std::function<vpn::VpnStatus()> tunnel_status)
    : dispatch_(std::move(dispatch)),
      store_(store),
      page_bridge_js_(std::move(page_bridge_js)),
      tunnel_status_(std::move(tunnel_status)) {}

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

// A page made while a tunnel runs shows it from its first frame, not only once it has asked.
// Only what the page shows at once: figures that change by the second would make the script
// differ, and be put in place again, after every message.
std::string Bridge::tunnel_snapshot_json() const {
  if (!tunnel_status_) {
    return "null";
  }
  vpn::VpnStatus status = tunnel_status_();
  status.ip.reset();
  status.uptime_secs.reset();
  return vpn::status_json(status);
}

std::string Bridge::page_script() {
  if (page_bridge_js_.empty()) {
    return {};
  }
  // The snapshots are JSON, which is also a valid script expression.
  std::string script = "((corvaneSnapshot, corvaneTunnel) => {\n";
  script += page_bridge_js_;
  script += "\n})(";
  script += store_.snapshot_json();
  script += ", ";
  script += tunnel_snapshot_json();
  script += ");\n";
  return script;
}

void Bridge::refuse_too_large(std::string_view head, std::size_t length,
                              platform::BridgeReply reply) {
  reply(reply_text(leading_id(head), false,
                   json("bridge message is too large: " + std::to_string(length) +
                        " bytes (at most " + std::to_string(kMaxMessageBytes) + ")")
                       .dump()));
}

// The reply names the message's id (null when it had none).
void Bridge::handle_message(std::string_view message_json, platform::BridgeReply reply) {
  // A parsed tree costs many times its text: the command's own size limit must hold before the
  // whole message is parsed here, not only after. The page writes the id first, so the refusal
  // can still name it.
  if (message_json.size() > kMaxMessageBytes) {
    return refuse_too_large(message_json, message_json.size(), std::move(reply));
  }
  // Writing a tree back out (the command's arguments) recurses once per level: a deep enough
  // message would end the program before any command could refuse it.
  if (common::nests_deeper_than(message_json, kMaxMessageDepth)) {
    return reply(reply_text(
        leading_id(message_json), false,
        json("bridge message nests deeper than " + std::to_string(kMaxMessageDepth) + " levels")
            .dump()));
  }
  const json message = json::parse(message_json, nullptr, false);
  nlohmann::ordered_json id = nullptr;
  if (message.is_object()) {
    auto found = message.find("id");
    if (found != message.end() && found->is_number_integer()) {
      id = found->get<std::int64_t>();
    }
  }
  serve(message, [id, reply = std::move(reply)](bool ok, const std::string& answer) {
    reply(reply_text(id, ok, answer));
  });
}

void Bridge::serve(const json& message, const platform::BridgeAnswer& answer) {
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

}  // namespace corvane::app
