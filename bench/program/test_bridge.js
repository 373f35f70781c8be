// The page's bridge for the comparison windows (chromium --app, the minimal WebKit window): it
// answers vpn_status as a disconnected back end would and holds the store in the page, signed in
// with the given token, so the dashboard shows. Called as `(<this function>)(token)`.
(token) => {
  const store = { vpn_token: token };
  window.corvane = {
    invoke(command) {
      if (command === 'vpn_status') {
        return Promise.resolve({ state: 'disconnected', server: null, protocol: null, ip: null, uptime_secs: null });
      }
      return Promise.reject('unknown command: ' + command);
    },
    store: {
      get: (key) => (Object.hasOwn(store, key) ? store[key] : null),
      set: (key, value) => { store[key] = String(value); },
      remove: (key) => { delete store[key]; },
    },
    startDrag() {},
  };
}
