// The test stand-in for the desktop host's `window.corvane`, put in place before the page's
// own script runs. Its store lives in the page's localStorage so it survives a reload, and it
// counts drags and records commands for the test to read back. It measures like the back end
// would, from a table: `vpn_ping` answers each host's figure from `pings` (null for a host not
// in it), and `vpn_traffic` answers counters that grow by the given steps at every call (null
// when `traffic` is null).

export interface TestFigures {
  pings: Record<string, number | null>;
  traffic: { rx_bytes: number; tx_bytes: number; rx_step: number; tx_step: number } | null;
}

export interface TestHostState {
  store: Record<string, string>;
  drags: number;
  commands: string[];
  figures: TestFigures;
}

export const noFigures: TestFigures = { pings: {}, traffic: null };

export const hostStateKey = '__corvane_test_host__';

// Kept as plain page script text: a compiled function could carry helpers of the test runner
// that do not exist inside the page.
const hostSource = `(initial, figures) => {
  const KEY = ${JSON.stringify(hostStateKey)};
  const saved = localStorage.getItem(KEY);
  const state = saved ? JSON.parse(saved) : { store: { ...initial }, drags: 0, commands: [], figures };
  const save = () => localStorage.setItem(KEY, JSON.stringify(state));
  save();
  const measure = {
    vpn_ping: (args) => (args.targets || []).map((t) => {
      const known = Object.hasOwn(state.figures.pings, t.host);
      return { host: t.host, port: t.port, address: known ? t.host : null, ms: known ? state.figures.pings[t.host] : null };
    }),
    vpn_traffic: () => {
      const t = state.figures.traffic;
      if (!t) return null;
      const answer = { interface: 'Corvane', rx_bytes: t.rx_bytes, tx_bytes: t.tx_bytes };
      t.rx_bytes += t.rx_step;
      t.tx_bytes += t.tx_step;
      return answer;
    },
  };
  window.corvane = {
    invoke(command, args = {}) {
      state.commands.push(command);
      const answer = Object.hasOwn(measure, command) ? measure[command](args) : undefined;
      save();
      return answer === undefined ? Promise.reject('unknown command: ' + command) : Promise.resolve(answer);
    },
    store: {
      get: (key) => (Object.hasOwn(state.store, key) ? state.store[key] : null),
      set: (key, value) => { state.store[key] = String(value); save(); },
      remove: (key) => { delete state.store[key]; save(); },
    },
    startDrag: () => { state.drags += 1; save(); },
  };
}`;

export function testHostScript(initial: Record<string, string> = {}, figures: TestFigures = noFigures): string {
  return `(${hostSource})(${JSON.stringify(initial)}, ${JSON.stringify(figures)});`;
}
