// The page's `window.corvane`, put in place by the desktop host before the page's own script
// runs (see ./bridge.ts for the page's side). Built on its own as dist/bridge.js; each web view
// wraps it as `((corvaneSnapshot, corvaneTunnel) => { …bridge.js… })({...}, {...})` so the store
// (and the tunnel's state) is read synchronously from the snapshot the host took when the page
// loaded, and writes reach the host in order.
//
// On the wire every message is JSON text {"id":N,"op":...}; the host's reply is JSON text
// {"id":N,"ok":true,"value":V} or {"id":N,"ok":false,"error":E}, matched to its message by id.
// The host's own messages to the page carry no id (nobody waits for an answer): the tray's
// requests {"tray":"connect"|"disconnect"} become the window's `corvane:tray` event, and the
// tunnel's transitions {"tunnel":{…status…}} its `corvane:tunnel` event. WebView2 posts them on
// the message channel; WebKitGTK hands the text to a `corvane:host` event on the window, as an
// argument, never as script.

import type { HostBridge, TunnelSnapshot } from './bridge';

/** A web view's way to carry the texts. */
export interface HostTransport {
  /**
   * Sends one message text. Where the view answers each message itself (WebKitGTK), the
   * promise settles with the reply text, or rejects when the view refused the message; else
   * replies arrive through `receive`.
   */
  send(text: string): Promise<unknown> | void;
  /** Where the host's messages to the page are dispatched as events. */
  events?: Pick<EventTarget, 'dispatchEvent'>;
}

export interface HostConnection {
  bridge: HostBridge;
  /** Takes one reply text from the host; replies to nothing pending are ignored. */
  receive(text: unknown): void;
}

interface Waiting {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : e);

/**
 * The longest message text (UTF-8 bytes) the host reads. A longer one is refused here: carried
 * over, it would cost the host several copies of itself before the host could refuse it.
 */
export const MAX_MESSAGE_BYTES = 1024 * 1024 + 4096;

/** The text's size in UTF-8, a lone surrogate counted as the replacement character it becomes. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const next = text.charCodeAt(i + 1);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit < 0xdc00 && next >= 0xdc00 && next < 0xe000) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** Why the host would refuse the text unread, or undefined when it reads it. */
function oversize(text: string): string | undefined {
  // Each UTF-16 unit is one to three bytes: only a long text needs counting.
  if (text.length * 3 <= MAX_MESSAGE_BYTES) return undefined;
  const bytes = utf8Length(text);
  return bytes > MAX_MESSAGE_BYTES
    ? `bridge message is too large: ${bytes} bytes (at most ${MAX_MESSAGE_BYTES})`
    : undefined;
}

export function createHostBridge(
  snapshotObject: Record<string, string>,
  transport: HostTransport,
  tunnel: TunnelSnapshot | null = null,
): HostConnection {
  const snapshot = new Map(Object.entries(snapshotObject));
  const pending = new Map<number, Waiting>();
  let nextId = 1;

  function receive(text: unknown): void {
    let reply: { id?: unknown; ok?: unknown; value?: unknown; error?: unknown; tray?: unknown; tunnel?: unknown };
    try {
      reply = JSON.parse(String(text));
    } catch {
      return;
    }
    if (reply?.id === undefined) {
      if (reply?.tray === 'connect' || reply?.tray === 'disconnect') {
        transport.events?.dispatchEvent(new CustomEvent('corvane:tray', { detail: reply.tray }));
      } else if (typeof reply?.tunnel === 'object' && reply.tunnel !== null) {
        transport.events?.dispatchEvent(new CustomEvent('corvane:tunnel', { detail: reply.tunnel }));
      }
      return;
    }
    const waiting = typeof reply?.id === 'number' ? pending.get(reply.id) : undefined;
    if (!waiting) return;
    pending.delete(reply.id as number);
    if (reply.ok === true) waiting.resolve(reply.value);
    else waiting.reject(reply.error);
  }

  function call(message: object): Promise<unknown> {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      const fail = (e: unknown) => {
        if (pending.delete(id)) reject(errorText(e));
      };
      let sent: Promise<unknown> | void;
      try {
        const text = JSON.stringify({ id, ...message });
        const refusal = oversize(text);
        if (refusal !== undefined) {
          fail(refusal);
          return;
        }
        sent = transport.send(text);
      } catch (e) {
        fail(e);
        return;
      }
      sent?.then((text) => {
        receive(text);
        fail('bridge failure'); // the view's answer did not name this message
      }, fail);
    });
  }

  const quiet = (answer: Promise<unknown>) => answer.catch((e: unknown) => console.warn('corvane store:', e));
  const bridge: HostBridge = Object.freeze({
    tunnel: tunnel && typeof tunnel === 'object' ? Object.freeze({ ...tunnel }) : null,
    invoke(command: string, args?: object) {
      return call({ op: 'invoke', command: String(command), args: args ?? {} });
    },
    store: Object.freeze({
      get(key: string) {
        const value = snapshot.get(String(key));
        return value === undefined ? null : value;
      },
      set(key: string, value: string) {
        snapshot.set(String(key), String(value));
        void quiet(call({ op: 'store.set', key: String(key), value: String(value) }));
      },
      remove(key: string) {
        snapshot.delete(String(key));
        void quiet(call({ op: 'store.remove', key: String(key) }));
      },
    }),
    startDrag() {
      call({ op: 'drag' }).catch(() => {});
    },
    showWindow() {
      call({ op: 'show' }).catch(() => {});
    },
  });
  return { bridge, receive };
}

/** What the page's window offers the script, where a web view put it there. */
export interface HostWindow {
  webkit?: { messageHandlers?: { corvane?: { postMessage(text: string): Promise<unknown> } } };
  chrome?: {
    webview?: {
      postMessage(text: string): void;
      addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
    };
  };
}

/** The bridge over this web view's own channel; undefined where there is none. */
export function connectHost(
  target: HostWindow,
  snapshot: Record<string, string>,
  tunnel: TunnelSnapshot | null = null,
): HostBridge | undefined {
  const webkit = target.webkit?.messageHandlers?.corvane;
  if (webkit) {
    const events = target as unknown as EventTarget;
    const connection = createHostBridge(snapshot, { send: (text) => webkit.postMessage(text), events }, tunnel);
    if (typeof events.addEventListener === 'function') {
      events.addEventListener('corvane:host', (event) => connection.receive((event as CustomEvent<unknown>).detail));
    }
    return connection.bridge;
  }
  const webview = target.chrome?.webview;
  if (webview) {
    const connection = createHostBridge(
      snapshot,
      { send: (text) => webview.postMessage(text), events: target as unknown as EventTarget },
      tunnel,
    );
    webview.addEventListener('message', (event) => connection.receive(event.data));
    return connection.bridge;
  }
  return undefined;
}

export function installHostBridge(snapshot: Record<string, string>, tunnel: TunnelSnapshot | null = null): void {
  const bridge = connectHost(window as unknown as HostWindow, snapshot, tunnel);
  if (bridge) Object.defineProperty(window, 'corvane', { value: bridge });
}
