// The page's `window.corvane`, put in place by the desktop host before the page's own script
// runs (see ./bridge.ts for the page's side). Built on its own as dist/bridge.js; each web view
// wraps it as `((corvaneSnapshot) => { …bridge.js… })({...})` so the store is read synchronously
// from the snapshot the host took when the page loaded, and writes reach the host in order.

import type { HostBridge } from './bridge';

/** What a host answers to one message: a value, or the error it failed with. */
export interface HostAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

/** Hands one message to the host; settles with the host's answer. */
export type HostPost = (message: object) => Promise<HostAnswer | undefined>;

function unwrap(answer: HostAnswer | undefined): unknown {
  return answer && answer.ok === true ? answer.value : Promise.reject(answer ? answer.error : 'bridge failure');
}

export function createHostBridge(snapshotObject: Record<string, string>, post: HostPost): HostBridge {
  const snapshot = new Map(Object.entries(snapshotObject));
  const quiet = (answer: Promise<HostAnswer | undefined>) =>
    answer.then(unwrap).catch((e: unknown) => console.warn('corvane store:', e));
  return Object.freeze({
    invoke(command: string, args?: object) {
      return post({ op: 'invoke', command: String(command), args: args ?? {} }).then(unwrap);
    },
    store: Object.freeze({
      get(key: string) {
        const value = snapshot.get(String(key));
        return value === undefined ? null : value;
      },
      set(key: string, value: string) {
        snapshot.set(String(key), String(value));
        void quiet(post({ op: 'store.set', key: String(key), value: String(value) }));
      },
      remove(key: string) {
        snapshot.delete(String(key));
        void quiet(post({ op: 'store.remove', key: String(key) }));
      },
    }),
    startDrag() {
      post({ op: 'drag' }).catch(() => {});
    },
    showWindow() {
      post({ op: 'show' }).catch(() => {});
    },
  });
}

interface WebKitHandlers {
  corvane: { postMessage(message: object): Promise<HostAnswer | undefined> };
}

/** The web view's own way to reach the host; undefined where there is none. */
export function webKitPost(target: { webkit?: { messageHandlers?: Partial<WebKitHandlers> } }): HostPost | undefined {
  const handler = target.webkit?.messageHandlers?.corvane;
  return handler ? (message) => handler.postMessage(message) : undefined;
}

export function installHostBridge(snapshot: Record<string, string>): void {
  const post = webKitPost(window as never);
  if (!post) return;
  Object.defineProperty(window, 'corvane', { value: createHostBridge(snapshot, post) });
}
