// The dashboard's measured figures: download and upload speeds from two samples of the tunnel
// interface's byte counters one tick of the elapsed-time counter apart, the latency to the
// connected server (at once, then every tenth tick) and the address the back end connected to.
// Nothing is shown that was not measured: "--" stands in until it is.

import { effect, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import type { PingResult, PingTarget } from '../bridge';

export const NOTHING = '--';

/** Ticks of the elapsed-time counter between two latency measurements. */
export const LATENCY_TICKS = 10;
export const LATENCY_TIMEOUT_MS = 2000;

export interface TrafficSample {
  rx: number;
  tx: number;
  /** Milliseconds on a monotonic clock when the answer came. */
  at: number;
}

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;

/** A `vpn_traffic` answer as a sample, or null when it holds no counters. */
export function trafficSample(answer: unknown, at: number): TrafficSample | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { rx_bytes: rx, tx_bytes: tx } = answer as Record<string, unknown>;
  return isCount(rx) && isCount(tx) ? { rx, tx, at } : null;
}

/**
 * Megabits per second between two samples, one decimal: "--" without both samples, when no
 * time passed between them, or when a counter went back (the interface was made anew).
 */
export function rateText(before: TrafficSample | null, after: TrafficSample | null, side: 'rx' | 'tx'): string {
  if (!before || !after) return NOTHING;
  const seconds = (after.at - before.at) / 1000;
  const bytes = after[side] - before[side];
  if (!(seconds > 0) || bytes < 0) return NOTHING;
  return ((bytes * 8) / seconds / 1e6).toFixed(1);
}

/** "23ms" for a measured whole number of milliseconds (the unit as given), "--" otherwise. */
export function latencyText(ms: unknown, unit = 'ms'): string {
  return isCount(ms) ? `${ms}${unit}` : NOTHING;
}

/** The address of the first `vpn_ping` answer entry, or "--". */
export function addressText(entry: Pick<PingResult, 'address'> | undefined): string {
  return typeof entry?.address === 'string' && entry.address !== '' ? entry.address : NOTHING;
}

/** The connected server's endpoint, remembered from the request of the last connect that succeeded. */
export const tunnelTarget: Signal<PingTarget | null> = signal(null);

/** Notes where a connect that succeeds went, so every showing of the dashboard can measure it. */
export function rememberTunnelTarget(
  invoke: (command: string, args?: object) => Promise<unknown>,
): (command: string, args?: object) => Promise<unknown> {
  return async (command, args = {}) => {
    const answer = await invoke(command, args);
    if (command === 'vpn_connect') {
      const server = (args as { params?: { server?: { host?: unknown; port?: unknown } } }).params?.server;
      const ok = typeof server?.host === 'string' && typeof server.port === 'number';
      tunnelTarget.value = ok ? { host: server.host as string, port: server.port as number } : null;
    } else if (command === 'vpn_disconnect') {
      tunnelTarget.value = null;
    }
    return answer;
  };
}

export interface FigureSources {
  invoke(command: string, args?: object): Promise<unknown>;
  connected: ReadonlySignal<boolean>;
  /** The view's elapsed-time counter: every change is one tick. */
  ticks: ReadonlySignal<number>;
  target: ReadonlySignal<PingTarget | null>;
  now?: () => number;
  /** The millisecond unit in the user's language at the time of a measurement. */
  msUnit?: () => string;
}

export interface DashboardFigures {
  download: ReadonlySignal<string>;
  upload: ReadonlySignal<string>;
  latency: ReadonlySignal<string>;
  address: ReadonlySignal<string>;
  /** Starts measuring; the returned function stops it. */
  start(): () => void;
}

export function createDashboardFigures(sources: FigureSources): DashboardFigures {
  const { invoke, connected, ticks, target } = sources;
  const now = sources.now ?? (() => performance.now());
  const download = signal(NOTHING);
  const upload = signal(NOTHING);
  const latency = signal(NOTHING);
  const address = signal(NOTHING);
  let last: TrafficSample | null = null;
  // Each request carries the number of its round; an answer of an older round, or one that
  // comes after the tunnel went down, changes nothing.
  let trafficRound = 0;
  let pingRound = 0;
  let live = false;

  function clear(): void {
    trafficRound++;
    pingRound++;
    last = null;
    download.value = upload.value = latency.value = address.value = NOTHING;
  }

  async function sampleTraffic(): Promise<void> {
    const round = ++trafficRound;
    let answer: unknown = null;
    try {
      answer = await invoke('vpn_traffic', {});
    } catch {
      // An unanswered sample counts like a missing interface.
    }
    if (round !== trafficRound || !live) return;
    const next = trafficSample(answer, now());
    download.value = rateText(last, next, 'rx');
    upload.value = rateText(last, next, 'tx');
    last = next;
  }

  async function measureLatency(where: PingTarget): Promise<void> {
    const round = ++pingRound;
    let entry: PingResult | undefined;
    try {
      const answer = await invoke('vpn_ping', { targets: [where], timeout_ms: LATENCY_TIMEOUT_MS });
      entry = Array.isArray(answer) ? (answer[0] as PingResult | undefined) : undefined;
    } catch {
      entry = undefined;
    }
    if (round !== pingRound || !live) return;
    latency.value = latencyText(entry?.ms, sources.msUnit?.());
    address.value = addressText(entry);
  }

  function start(): () => void {
    live = true;
    // At connect (or at showing while connected): the first sample and the first latency.
    const stopConnection = effect(() => {
      const up = connected.value;
      const where = target.value;
      if (!up) return clear();
      void sampleTraffic();
      if (where) void measureLatency(where);
      else latency.value = address.value = NOTHING;
    });
    let first = true;
    const stopTicks = effect(() => {
      const tick = ticks.value;
      if (first) {
        first = false;
        return;
      }
      if (!connected.peek()) return;
      void sampleTraffic();
      const where = target.peek();
      if (where && tick > 0 && tick % LATENCY_TICKS === 0) void measureLatency(where);
    });
    return () => {
      live = false;
      stopConnection();
      stopTicks();
    };
  }

  return { download, upload, latency, address, start };
}
