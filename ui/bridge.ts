// The one door to the desktop host. The host injects `window.corvane` before this script
// runs; everything else in the page goes through the small wrappers below, so a plain browser
// (dev server) still works with an in-memory store and a clear refusal for commands.

export interface HostStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

/** The tunnel as the host had it when the page was made (`vpn_status`'s state, server, protocol). */
export interface TunnelSnapshot {
  state?: unknown;
  server?: unknown;
  protocol?: unknown;
}

export interface HostBridge {
  invoke(command: string, args?: object): Promise<unknown>;
  /** A page made while a tunnel runs starts by showing it; absent where the host tells nothing. */
  readonly tunnel?: TunnelSnapshot | null;
  store: HostStore;
  startDrag(): void;
  /** Shows the window and brings it to the front. */
  showWindow?(): void;
}

declare global {
  interface Window {
    corvane?: HostBridge;
  }
}

const NO_HOST = 'The desktop host is not available: commands cannot run in a plain browser.';

const memory = new Map<string, string>();
const memoryStore: HostStore = {
  get: (key) => memory.get(key) ?? null,
  set: (key, value) => void memory.set(key, value),
  remove: (key) => void memory.delete(key),
};

// Looked up on every call rather than once, so a test can put its own host in place.
function host(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.corvane;
}

export function invokeCommand<T = unknown>(command: string, args: object = {}): Promise<T> {
  const bridge = host();
  if (!bridge) return Promise.reject(new Error(NO_HOST));
  return bridge.invoke(command, args) as Promise<T>;
}

export function storeGet(key: string): string | null {
  return (host()?.store ?? memoryStore).get(key);
}

export function storeSet(key: string, value: string): void {
  (host()?.store ?? memoryStore).set(key, value);
}

export function storeRemove(key: string): void {
  (host()?.store ?? memoryStore).remove(key);
}

export function tunnelAtStart(): TunnelSnapshot | null {
  return host()?.tunnel ?? null;
}

export function startDrag(): void {
  host()?.startDrag();
}

export function showWindow(): void {
  host()?.showWindow?.();
}

/** One endpoint for `vpn_ping`: a name or an IPv4/IPv6 literal, and a port 1–65535. */
export interface PingTarget {
  host: string;
  port: number;
}

/** One entry of the `vpn_ping` answer, in the order asked: `ms` is null when nothing was measured. */
export interface PingResult extends PingTarget {
  address: string | null;
  ms: number | null;
}

/** The `vpn_traffic` answer: the tunnel interface's byte counters, or null without it. */
export interface TrafficCounters {
  interface: string;
  rx_bytes: number;
  tx_bytes: number;
}

/** The most targets one `vpn_ping` call takes. */
export const MAX_PING_TARGETS = 64;
