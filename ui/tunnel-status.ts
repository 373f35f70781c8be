// The tunnel's state as the back end pushes it (`corvane:tunnel`) and answers it (`vpn_status`):
// one record, read strictly, kept in the shared store.

export type TunnelState =
  | 'disconnected'
  | 'connecting'
  | 'connected'
  | 'reconnecting'
  | 'blocked'
  | 'disconnecting'
  | 'error';

export interface TunnelStatus {
  state: TunnelState;
  server: string | null;
  protocol: string | null;
  /**
   * Blocked only: "failed" (a connect failed with the kill switch on), "leftover" (a crashed
   * run's block) or "always" ("Always require VPN" is on and no tunnel is up).
   */
  cause?: string;
  /** Reconnecting only. */
  attempt?: number;
  waitingForNetwork?: boolean;
  killSwitchEngaged: boolean;
  /** Error only: Corvane's background service, which owns the tunnel, does not answer. */
  serviceMissing?: boolean;
  /** Error only: the service runs but will not serve this user (not in its group). */
  serviceRefused?: boolean;
}

const STATES: readonly string[] = ['disconnected', 'connecting', 'connected', 'reconnecting', 'blocked', 'disconnecting', 'error'];

const textOrNull = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

/** The record, or undefined when `value` is not one. */
export function readTunnelStatus(value: unknown): TunnelStatus | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const record = value as Record<string, unknown>;
  if (typeof record.state !== 'string' || !STATES.includes(record.state)) return undefined;
  const status: TunnelStatus = {
    state: record.state as TunnelState,
    server: textOrNull(record.server),
    protocol: textOrNull(record.protocol),
    killSwitchEngaged: record.kill_switch_engaged === true,
  };
  if (typeof record.cause === 'string') status.cause = record.cause;
  if (typeof record.attempt === 'number' && Number.isSafeInteger(record.attempt)) status.attempt = record.attempt;
  if (record.waiting_for_network === true) status.waitingForNetwork = true;
  if (record.service_missing === true) status.serviceMissing = true;
  if (record.service_refused === true) status.serviceRefused = true;
  return status;
}

export const TUNNEL_EVENT = 'corvane:tunnel';

/** Keeps `setTunnel` told of every transition the host pushes; returns what stops it. */
export function installTunnelEvents(setTunnel: (status: TunnelStatus) => void, target: EventTarget = window): () => void {
  const listener = (event: Event) => {
    const status = readTunnelStatus((event as CustomEvent<unknown>).detail);
    if (status) setTunnel(status);
  };
  target.addEventListener(TUNNEL_EVENT, listener);
  return () => target.removeEventListener(TUNNEL_EVENT, listener);
}
