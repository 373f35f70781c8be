// Runs the WebView2 bridge script (path in argv[2]) against a stand-in window.chrome.webview and
// prints what the page saw, for webview2_page_test.cpp. argv[3] onwards: messages the host posts
// unasked (tray requests), delivered after the calls; the events they raise are printed too.
const fs = require('node:fs');

const script = fs.readFileSync(process.argv[2], 'utf8');
const listeners = [];
const posted = [];
const events = [];
class CustomEvent {
  constructor(type, init) {
    this.type = type;
    this.detail = init?.detail;
  }
}
const window = {
  dispatchEvent: (event) => events.push({ type: event.type, detail: event.detail }),
  chrome: {
    webview: {
      addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
      postMessage: (message) => posted.push(message),
    },
  },
};
const deliver = (data) => listeners.forEach((listener) => listener({ data }));
new Function('window', 'CustomEvent', script)(window, CustomEvent);

(async () => {
  const status = window.corvane.invoke('vpn_status');
  const unknown = window.corvane.invoke('nope', { a: 1 });
  // Out of order, plus a reply nobody waits for.
  deliver({ id: 999, ok: true, value: 'stray' });
  deliver({ id: posted[1].id, ok: false, error: 'unknown command: nope' });
  deliver({ id: posted[0].id, ok: true, value: { state: 'idle' } });
  const value = await status;
  const error = await unknown.then(() => 'resolved', (e) => e);
  window.corvane.store.set('lang', 'fr');
  window.corvane.store.remove('theme');
  const before = posted.length;
  process.argv.slice(3).forEach((message) => deliver(JSON.parse(message)));
  console.log(
    JSON.stringify({
      posted,
      value,
      error,
      lang: window.corvane.store.get('lang'),
      theme: window.corvane.store.get('theme'),
      frozen: Object.isFrozen(window.corvane),
      events,
      answered: posted.length - before,
    }),
  );
})();
