// The dashboard's connection logic: one "opening" per showing of the dashboard holds the node
// list, the busy flag, the connection message and the elapsed-time counter, and runs the
// connect, disconnect, auto-connect and status-restore procedures against the shared store.

import { computed, effect, signal, type ReadonlySignal, type Signal } from '@preact/signals';
import { parseShareLink } from './connect-link';
import { parseWireGuardConfig } from './connect-wireguard';
import { elapsedText } from './connect-elapsed';
import { defaultConnectDeps, type ConnectDeps, type ServiceNode } from './connect-deps';
import { connectOptions } from './connect-options';
import { ApiError } from './api';
import { connectFailureText, fill, isServiceUnreachable } from './failure-text';
import { chooseNode } from './node-choice';
import { blockedFrom } from './store';

export { parseShareLink } from './connect-link';
export { elapsedText } from './connect-elapsed';
export type { ConnectDeps, ServiceNode } from './connect-deps';

export interface TransportFallback {
  protocol: string;
  transport: string;
  label: string;
}

/** Tried in this order on every connect when the `protocol` setting is "auto". */
export const transportFallbacks: readonly TransportFallback[] = [
  { protocol: 'vless', transport: 'reality', label: 'Reality' },
  { protocol: 'vless', transport: 'ws', label: 'WebSocket' },
  { protocol: 'vless', transport: 'grpc', label: 'gRPC' },
  { protocol: 'wireguard', transport: 'udp', label: 'WireGuard' },
];

/**
 * The transports a connection tries for the `protocol` setting: "auto" (and any value the
 * settings view does not offer) keeps the fixed order; "reality", "ws" or "grpc" tries that VLESS
 * transport alone; "wireguard" the WireGuard entry alone.
 */
export function transportsFor(protocol: unknown): readonly TransportFallback[] {
  const chosen = transportFallbacks.filter((entry) =>
    protocol === 'wireguard' ? entry.protocol === 'wireguard' : entry.protocol === 'vless' && entry.transport === protocol,
  );
  return chosen.length > 0 ? chosen : transportFallbacks;
}

export const CONNECTION_FAILED = 'Connection failed';
export const NO_SERVERS = 'No servers available. Check your internet connection.';
export const CONNECTION_LOST = 'Connection lost';
export const PARSE_FAILED = 'Failed to parse config';
/** The back end's answer to a connect that a later disconnect or connect overtook. */
export const CONNECT_CANCELLED = 'connection cancelled by a later request';

/** How often, in ticks of the elapsed-time counter, a connected opening asks whether the tunnel still runs. */
export const STATUS_WATCH_TICKS = 2;

const TUNNEL_GONE = new Set(['disconnected', 'error']);

/** The back end adds this member to its status while the kill switch's block holds. */
const KILL_SWITCH_ENGAGED = 'kill_switch_engaged';

type StatusAnswer = { state?: unknown; server?: unknown; protocol?: unknown; [KILL_SWITCH_ENGAGED]?: unknown };

export interface DashboardOpening {
  readonly nodes: Signal<ServiceNode[]>;
  readonly busy: Signal<boolean>;
  readonly message: Signal<string>;
  /** Why the last connect failed and what to do; empty when there is nothing to explain. */
  readonly reason: Signal<string>;
  /** The node list could not be had from the service. */
  readonly serviceDown: Signal<boolean>;
  readonly elapsedSeconds: Signal<number>;
  /** The counter as the meta row shows it. */
  readonly elapsedTime: ReadonlySignal<string>;
  connectToNode(node?: ServiceNode, list?: ServiceNode[]): Promise<void>;
  /** Connects to the picked country's best node, else the last server or the first node. */
  connectFirstNode(): Promise<void>;
  disconnectTunnel(): Promise<void>;
  /** Stops a connect on its way: nothing further is tried and the block it put up is lifted. */
  cancelConnect(): Promise<void>;
  /** Applies a changed location or preset to a running tunnel. */
  reconnect(): Promise<void>;
  /** Asks the service for the node list again. */
  reloadNodes(): Promise<void>;
  /** Starts the opening's two requests and the counter. */
  start(): void;
  /** Stops the counter; work still running finishes and updates only the shared store. */
  close(): void;
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** A failure the back end reported, not the service or the page's reading of its answer. */
function isTunnelRefusal(error: unknown): boolean {
  if (error instanceof ApiError || isServiceUnreachable(error)) return false;
  return (error instanceof Error ? error.message : error) !== PARSE_FAILED;
}

/** The bridge rejects with the back end's text; a test host or the page itself may wrap it. */
function isCancelled(error: unknown): boolean {
  return (error instanceof Error ? error.message : error) === CONNECT_CANCELLED;
}

export function createDashboardOpening(deps: ConnectDeps = defaultConnectDeps()): DashboardOpening {
  const { store } = deps;
  const nodes = signal<ServiceNode[]>([]);
  const busy = signal(false);
  const message = signal('');
  const reason = signal('');
  const serviceDown = signal(false);
  const elapsedSeconds = signal(0);
  const connectedAtOpening = store.connected.peek();
  let autoConnectDone = false;
  // Bumped whenever this opening changes the connection, so a status answer that was asked
  // before the change cannot undo it.
  let epoch = 0;
  let watchPending = false;
  // Counts the connection procedures started from this opening; only the newest one may clear
  // the busy flag when it is cancelled, since an older one's end says nothing about the newest.
  let procedures = 0;
  const stops: Array<() => void> = [];

  const say = (key: string) => deps.translate(key, store.settings.peek().language);

  function markConnected(server: string, protocol: string): void {
    epoch++;
    store.setBlocked(null);
    store.setConnected(true);
    store.setCurrentServer(server);
    store.setCurrentProtocol(protocol);
  }

  function markDisconnected(): void {
    epoch++;
    store.setBlocked(null);
    store.setConnected(false);
    store.setCurrentServer(null);
    store.setCurrentProtocol(null);
  }

  /** "Connection failed" or "Connection lost", and why nothing gets out when the block holds. */
  function failureText(text: string, status: StatusAnswer | undefined): string {
    if (status?.[KILL_SWITCH_ENGAGED] !== true) return text;
    return `${text}. ${deps.translate('status.kill_switch_blocking', store.settings.peek().language)}`;
  }

  /** Throws CONNECT_CANCELLED once a cancel or a newer connect took over from `procedure`. */
  function stillWanted(procedure: number): void {
    if (procedure !== procedures) throw new Error(CONNECT_CANCELLED);
  }

  async function tryTransport(target: ServiceNode, entry: TransportFallback, procedure: number): Promise<void> {
    const generated = await deps.api.generateConfig(target.id, entry.protocol, entry.transport);
    stillWanted(procedure);
    const config = (generated as { config?: unknown } | null | undefined)?.config;
    const link =
      entry.protocol === 'wireguard' ? parseWireGuardConfig(config, target) : parseShareLink(config, target);
    if (!link) throw new Error(PARSE_FAILED);
    // Read once, when the connection starts: a change made meanwhile applies to the next one.
    const settings = store.settings.peek();
    const params = { ...link, ...connectOptions(settings, store.chosenPreset.peek()) };
    // The back end puts the kill switch's block up before the tunnel starts (and keeps it when
    // the tunnel fails); false lifts a block an earlier connection left.
    await deps.invoke('vpn_connect', { params, kill_switch: settings.killSwitch === true });
    markConnected(
      nonEmptyText(generated?.node_name) ? generated.node_name : target.name,
      nonEmptyText(generated?.protocol) ? generated.protocol : entry.label,
    );
  }

  async function connectToNode(node?: ServiceNode, list?: ServiceNode[]): Promise<void> {
    const candidates = list ?? nodes.peek();
    const target = node ?? candidates[0];
    if (!target) return;
    const procedure = ++procedures;
    await walkTransports(target, procedure);
  }

  async function walkTransports(target: ServiceNode, procedure: number): Promise<void> {
    busy.value = true;
    reason.value = '';
    const settings = store.settings.peek();
    const killSwitch = settings.killSwitch === true;
    // The tunnel program's own refusal says most; it is the same for every transport.
    let tunnelError: unknown;
    let lastError: unknown;
    for (const entry of transportsFor(settings.protocol)) {
      if (procedure !== procedures) return;
      message.value = `${say('meta.trying')} ${entry.label}...`;
      try {
        await tryTransport(target, entry, procedure);
        message.value = '';
        busy.value = false;
        return;
      } catch (error) {
        if (isCancelled(error)) {
          // The user changed their mind (a disconnect or another connect came first): that
          // request says what the tunnel is now, so nothing is tried further or reported here.
          if (procedure === procedures) {
            message.value = '';
            busy.value = false;
          }
          return;
        }
        deps.log.warn(`${entry.label} failed:`, error);
        lastError = error;
        if (isTunnelRefusal(error)) tunnelError ??= error;
      }
    }
    message.value = CONNECTION_FAILED;
    reason.value = connectFailureText(tunnelError ?? lastError, say);
    busy.value = false;
    if (!killSwitch) return;
    const status = await askStatus();
    if (message.peek() !== CONNECTION_FAILED) return;
    message.value = failureText(CONNECTION_FAILED, status);
    store.setBlocked(blockedFrom(status, 'failed'));
  }

  async function connectFirstNode(): Promise<void> {
    const procedure = ++procedures;
    busy.value = true;
    const choice = await chooseNode(nodes.peek(), store.pickedCountry.peek(), deps.readLastServer(), {
      generateConfig: (id, protocol, transport) => deps.api.generateConfig(id, protocol, transport),
      invoke: deps.invoke,
    });
    if (procedure !== procedures) return;
    if ('node' in choice) return walkTransports(choice.node, procedure);
    busy.value = false;
    if ('emptyCountry' in choice) {
      message.value = CONNECTION_FAILED;
      reason.value = fill(say('fail.location_empty'), { country: choice.emptyCountry });
      return;
    }
    message.value = NO_SERVERS;
    reason.value = serviceDown.peek() ? say('fail.service_unreachable') : '';
  }

  async function cancelConnect(): Promise<void> {
    procedures++;
    busy.value = false;
    message.value = '';
    reason.value = '';
    await disconnectTunnel();
  }

  async function reconnect(): Promise<void> {
    if (busy.peek()) return;
    if (store.connected.peek()) await disconnectTunnel();
    if (!store.connected.peek()) await connectFirstNode();
  }

  async function disconnectTunnel(): Promise<void> {
    try {
      await deps.invoke('vpn_disconnect', {});
    } catch (error) {
      deps.log.error('Disconnect error:', error);
      return;
    }
    markDisconnected();
    message.value = '';
    reason.value = '';
  }

  /** A tunnel that the back end no longer runs must not stay shown as protected. */
  function noticeLoss(status: StatusAnswer, askedAt: number): void {
    if (!TUNNEL_GONE.has(status.state as string)) return;
    if (askedAt !== epoch || !store.connected.peek() || busy.peek()) return;
    markDisconnected();
    message.value = failureText(CONNECTION_LOST, status);
    store.setBlocked(blockedFrom(status, 'lost'));
  }

  async function askStatus(): Promise<StatusAnswer | undefined> {
    try {
      const answer = await deps.invoke('vpn_status', {});
      return typeof answer === 'object' && answer !== null ? answer : undefined;
    } catch {
      return undefined;
    }
  }

  async function restoreStatus(): Promise<void> {
    const askedAt = epoch;
    const status = await askStatus();
    if (!status) return;
    if (status.state === 'connected') {
      store.setConnected(true);
      if (nonEmptyText(status.server)) store.setCurrentServer(status.server);
      if (nonEmptyText(status.protocol)) store.setCurrentProtocol(status.protocol);
      return;
    }
    // A block found at opening keeps the cause the page last knew, if any.
    if (askedAt === epoch && !busy.peek()) store.setBlocked(blockedFrom(status, store.blocked.peek() ?? 'held'));
    noticeLoss(status, askedAt);
  }

  async function watchTunnel(): Promise<void> {
    if (watchPending) return;
    watchPending = true;
    const askedAt = epoch;
    const status = await askStatus();
    watchPending = false;
    if (status) noticeLoss(status, askedAt);
  }

  async function loadNodes(): Promise<void> {
    let list: ServiceNode[] = [];
    let down = false;
    try {
      const answer = await deps.api.listNodes();
      if (Array.isArray(answer)) list = answer;
    } catch {
      // An unreachable service leaves the list empty; the view says so and offers a retry.
      down = true;
    }
    serviceDown.value = down;
    nodes.value = list;
    const wanted = store.settings.peek().autoConnect === true && store.isLoggedIn.peek();
    if (!wanted || connectedAtOpening || autoConnectDone || list.length === 0) return;
    autoConnectDone = true;
    await connectFirstNode();
  }

  function tick(): void {
    elapsedSeconds.value += 1;
    if (elapsedSeconds.peek() % STATUS_WATCH_TICKS === 0) void watchTunnel();
  }

  function startCounter(): () => void {
    return effect(() => {
      if (!store.connected.value) {
        elapsedSeconds.value = 0;
        return;
      }
      const timer = setInterval(tick, 1000);
      return () => clearInterval(timer);
    });
  }

  return {
    nodes,
    busy,
    message,
    reason,
    serviceDown,
    elapsedSeconds,
    elapsedTime: computed(() => elapsedText(elapsedSeconds.value)),
    connectToNode,
    connectFirstNode,
    disconnectTunnel,
    cancelConnect,
    reconnect,
    reloadNodes: loadNodes,
    start() {
      stops.push(startCounter());
      void loadNodes();
      void restoreStatus();
    },
    close() {
      for (const stop of stops.splice(0)) stop();
    },
  };
}
