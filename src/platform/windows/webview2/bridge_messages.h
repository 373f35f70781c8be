#pragma once
// The page side of the bridge under WebView2, and the envelopes its messages travel in. A
// WebView2 page posts messages without a reply channel, so each carries an id and the host's
// answer names it; the page's window.corvane keeps the same calls as under WebKitGTK.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace corvane::platform::windows::webview2 {

// The script added at document creation: window.corvane over window.chrome.webview, with the
// store served synchronously from `store_snapshot_json` (a JSON object).
std::string bridge_script(std::string_view store_snapshot_json);

// The message that hands a tray request to the page (no id: nobody waits for an answer); the
// bridge script turns it into the window's `corvane:tray` CustomEvent with the action's word.
std::string page_action_json(platform::PageAction action);

struct PageMessage {
  std::int64_t id = 0;
  std::string op;  // "invoke", "store.set", "store.remove", "drag", ...
};

// The id and operation of a message from the page; empty when it is not an object with an
// integer id and a string op (such a message gets no answer: there is nobody to address).
std::optional<PageMessage> read_page_message(std::string_view json);

// The answer for message `id`: {"id":..,"ok":true,"value":..} or {"id":..,"ok":false,"error":..}.
// `result_json` that is not JSON travels as a string error.
std::string reply_json(std::int64_t id, bool ok, std::string_view result_json);

}  // namespace corvane::platform::windows::webview2
