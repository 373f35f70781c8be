/*
 * Builds the script that gives a WebView2 page its window.corvane bridge, and the JSON envelopes
 * passed between page and host. bridge_script splices the store snapshot into that script. Each
 * page request carries an id from the script's counter; read_page_message extracts that id and the
 * op, and reply_json echoes the id back so the script's waiting map settles the matching promise.
 * Tray actions travel as messages without an id.
 */
#include "platform/windows/webview2/bridge_messages.h"

#include <nlohmann/json.hpp>

namespace corvane::platform::windows::webview2 {

std::string bridge_script(std::string_view store_snapshot_json) {
  std::string script = "(() => {\n  const snapshot = new Map(Object.entries(";
  // Spliced in verbatim as the argument of Object.entries, so the text must be a JavaScript object
  // literal.
  script += store_snapshot_json;
  // Each store set or remove updates the local snapshot before posting, so get answers at once. A
  // failed store post only logs a warning.
  script += R"js());
  const webview = window.chrome.webview;
  const waiting = new Map();
  let next = 1;
  webview.addEventListener('message', (event) => {
    const reply = event.data;
    // A request from the tray, handed on as the same event the page gets under WebKitGTK.
    const tray = reply && reply.id === undefined ? reply.tray : undefined;
    if (tray === 'connect' || tray === 'disconnect') {
      window.dispatchEvent(new CustomEvent('corvane:tray', { detail: tray }));
      return;
    }
    const pending = reply && typeof reply.id === 'number' ? waiting.get(reply.id) : undefined;
    if (!pending) return;
    waiting.delete(reply.id);
    if (reply.ok === true) pending.resolve(reply.value);
    else pending.reject(reply.error ?? 'bridge failure');
  });
  const post = (message) =>
    new Promise((resolve, reject) => {
      const id = next++;
      waiting.set(id, { resolve, reject });
      webview.postMessage({ ...message, id });
    });
  const quiet = (promise) => promise.catch((e) => console.warn('corvane store:', e));
  const corvane = {
    invoke(command, args) {
      return post({ op: 'invoke', command: String(command), args: args ?? {} });
    },
    store: Object.freeze({
      get(key) {
        const value = snapshot.get(String(key));
        return value === undefined ? null : value;
      },
      set(key, value) {
        snapshot.set(String(key), String(value));
        quiet(post({ op: 'store.set', key: String(key), value: String(value) }));
      },
      remove(key) {
        snapshot.delete(String(key));
        quiet(post({ op: 'store.remove', key: String(key) }));
      },
    }),
    startDrag() {
      post({ op: 'drag' }).catch(() => {});
    },
  };
  Object.defineProperty(window, 'corvane', { value: Object.freeze(corvane) });
})();
)js";
  return script;
}

std::string page_action_json(platform::PageAction action) {
  // Any action other than connect yields the disconnect message.
  return action == platform::PageAction::connect ? R"({"tray":"connect"})"
                                                 : R"({"tray":"disconnect"})";
}

std::optional<PageMessage> read_page_message(std::string_view json) {
  // Parsing with exceptions off yields a discarded value on bad input, which fails is_object
  // below.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object()) {
    return std::nullopt;
  }
  auto id = message.find("id");
  auto op = message.find("op");
  // An id of 1.5, a string id, or a missing op all end here with nullopt.
  if (id == message.end() || !id->is_number_integer() || op == message.end() || !op->is_string()) {
    return std::nullopt;
  }
  return PageMessage{id->get<std::int64_t>(), op->get<std::string>()};
}

std::string reply_json(std::int64_t id, bool ok, std::string_view result_json) {
  nlohmann::ordered_json reply = {{"id", id}, {"ok", ok}};
  auto result = nlohmann::ordered_json::parse(result_json, nullptr, false);
  // For example, id 7 with result_json "oops" gives {"id":7,"ok":false,"error":"oops"}, even when
  // ok was true.
  if (result.is_discarded()) {
    reply["ok"] = false;
    reply["error"] = std::string(result_json);
  } else {
    // ordered_json keeps insertion order, so the dump reads id, ok, then value or error.
    reply[ok ? "value" : "error"] = std::move(result);
  }
  return reply.dump();
}

}  // namespace corvane::platform::windows::webview2
