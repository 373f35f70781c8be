// The test stand-in for the desktop host's `window.corvane`, put in place before the page's
// own script runs. Its store lives in the page's localStorage so it survives a reload, and it
// counts drags and records commands for the test to read back.

export interface TestHostState {
  store: Record<string, string>;
  drags: number;
  commands: string[];
}

export const hostStateKey = '__corvane_test_host__';

// Kept as plain page script text: a compiled function could carry helpers of the test runner
// that do not exist inside the page.
const hostSource = `(initial) => {
  const KEY = ${JSON.stringify(hostStateKey)};
  const saved = localStorage.getItem(KEY);
  const state = saved ? JSON.parse(saved) : { store: { ...initial }, drags: 0, commands: [] };
  const save = () => localStorage.setItem(KEY, JSON.stringify(state));
  save();
  window.corvane = {
    invoke(command) {
      state.commands.push(command);
      save();
      return Promise.reject('unknown command: ' + command);
    },
    store: {
      get: (key) => (Object.hasOwn(state.store, key) ? state.store[key] : null),
      set: (key, value) => { state.store[key] = String(value); save(); },
      remove: (key) => { delete state.store[key]; save(); },
    },
    startDrag: () => { state.drags += 1; save(); },
  };
}`;

export function testHostScript(initial: Record<string, string> = {}): string {
  return `(${hostSource})(${JSON.stringify(initial)});`;
}
