#pragma once
// The page's window.corvane, injected before the page's own script runs. The store is served
// synchronously from a snapshot taken when the page loads; writes go to the host in order.

#include <string>
#include <string_view>

namespace corvane::platform::gtk {

inline std::string bridge_script(std::string_view store_snapshot_json) {
  std::string script = "(() => {\n  const snapshot = new Map(Object.entries(";
  script += store_snapshot_json;
  script += R"js());
  const handler = window.webkit.messageHandlers.corvane;
  const post = (message) => handler.postMessage(message);
  const unwrap = (answer) =>
    answer && answer.ok === true ? answer.value : Promise.reject(answer ? answer.error : 'bridge failure');
  const quiet = (promise) => promise.then(unwrap).catch((e) => console.warn('corvane store:', e));
  const corvane = {
    invoke(command, args) {
      return post({ op: 'invoke', command: String(command), args: args ?? {} }).then(unwrap);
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
    showWindow() {
      post({ op: 'show' }).catch(() => {});
    },
  };
  Object.defineProperty(window, 'corvane', { value: Object.freeze(corvane) });
})();
)js";
  return script;
}

}  // namespace corvane::platform::gtk
