// A stand-in for the desktop host's `window.corvane`, with a store the tests can inspect.

import type { HostBridge, TunnelSnapshot } from '../../ui/bridge';

export interface FakeHost extends HostBridge {
  data: Map<string, string>;
  drags: number;
  invocations: Array<{ command: string; args?: object }>;
  failWrites: Set<string>;
}

export function installFakeHost(initial: Record<string, string> = {}, tunnel: TunnelSnapshot | null = null): FakeHost {
  const data = new Map(Object.entries(initial));
  const host: FakeHost = {
    tunnel,
    data,
    drags: 0,
    invocations: [],
    failWrites: new Set(),
    invoke(command, args) {
      host.invocations.push({ command, args });
      return Promise.resolve(null);
    },
    store: {
      get: (key) => data.get(key) ?? null,
      set: (key, value) => {
        if (host.failWrites.has(key)) throw new Error(`write refused: ${key}`);
        data.set(key, value);
      },
      remove: (key) => void data.delete(key),
    },
    startDrag() {
      host.drags += 1;
    },
  };
  window.corvane = host;
  return host;
}

export function removeFakeHost(): void {
  delete window.corvane;
}
