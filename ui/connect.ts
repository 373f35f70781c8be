// The dashboard's connection logic: one "opening" per showing of the dashboard holds the node
// list, the busy flag, the connection message and the elapsed-time counter, and runs the
// connect, disconnect, auto-connect and status-restore procedures against the shared store.
// What the tunnel does by itself (lost, reconnecting, back, blocked) reaches it as the store's
// tunnel record, which the back end pushes; nothing here asks over and over.

import { computed, effect, signal, untracked, type ReadonlySignal, type Signal } from '@preact/signals';
import { readTunnelStatus, type TunnelStatus } from './tunnel-status';
import { parseShareLink } from './connect-link';
import { parseWireGuardConfig } from './connect-wireguard';
import { elapsedText } from './connect-elapsed';
import { defaultConnectDeps, type ConnectDeps, type ServiceNode } from './connect-deps';
import { connectOptions } from './connect-options';
import { ApiError } from './api';
import { connectFailureText, fill, isServiceUnreachable } from './failure-text';
import { chooseNode } from './node-choice';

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
/** What a connect procedure throws once a cancel or a newer connect took over from it. */
export const CONNECT_CANCELLED = 'connection cancelled by a later request';
/**
 * Counts the connects and disconnects this page asked for, across openings (the tray's too): a
 * connect that fails after a later request was made was overtaken by it, whatever the error says.
 */
let requests = 0;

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
  // Counts the connection procedures started from this opening; only the newest one may clear
  // the busy flag when it is cancelled, since an older one's end says nothing about the newest.
  let procedures = 0;
  const stops: Array<() => void> = [];

  const say = (key: string) => deps.translate(key, store.settings.peek().language);

  function markConnected(server: string, protocol: string): void {
    epoch++;
    store.setConnected(true);
    store.setCurrentServer(server);
    store.setCurrentProtocol(protocol);
  }

  function markDisconnected(): void {
    epoch++;
    store.setConnected(false);
    store.setCurrentServer(null);
    store.setCurrentProtocol(null);
  }


  /** "Connection failed", and why nothing gets out when the block holds. */
  function failureText(text: string, status: TunnelStatus | undefined): string {
    if (!status?.killSwitchEngaged) return text;
    return `${text}. ${say('status.kill_switch_blocking')}`;
  }

  /** What the tunnel is doing by itself, in words; empty when it needs none. */
  function tunnelText(status: TunnelStatus): string {
    if (status.state === 'reconnecting') {
      if (status.waitingForNetwork) return say('status.waiting_network');
      return say('status.reconnecting').replace('{n}', String(status.attempt ?? 1));
    }
    if (status.state === 'blocked') {
      if (status.cause === 'always') return say('status.blocked_always');
      return status.cause === 'leftover' ? say('status.blocked_leftover') : failureText(CONNECTION_FAILED, status);
    }
    return '';
  }

  /** The last message the tunnel's own doings gave. */
  let spoken = '';

  /** The back end's word on the tunnel, pushed or answered; a connect of ours under way speaks for itself. */
  function followTunnel(status: TunnelStatus): void {
    if (busy.peek()) return;
    if (status.state === 'connected') {
      if (!store.connected.peek()) {
        epoch++;
        store.setConnected(true);
        if (status.server) store.setCurrentServer(status.server);
        if (status.protocol) store.setCurrentProtocol(status.protocol);
      }
      message.value = '';
      return;
    }
    if (status.state === 'disconnected') {
      // Someone disconnected (the tray, another page): what the tunnel said before is over.
      if (store.connected.peek()) markDisconnected();
      if (message.peek() === spoken) message.value = '';
      return;
    }
    if (status.serviceMissing || status.serviceRefused) {
      // Nothing can vouch for the tunnel while its owner is away or will not speak to this user;
      // the dashboard says what to do.
      if (store.connected.peek()) markDisconnected();
      if (message.peek() === spoken) message.value = '';
      return;
    }
    if (status.state !== 'reconnecting' && status.state !== 'blocked') return;
    if (store.connected.peek()) markDisconnected();
    spoken = tunnelText(status);
    message.value = spoken;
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
    const request = ++requests;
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
        if (request !== requests || procedure !== procedures) {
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
    if (message.peek() === CONNECTION_FAILED) message.value = failureText(CONNECTION_FAILED, status);
    if (status) store.setTunnel(status);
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
    requests++;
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

  async function askStatus(): Promise<TunnelStatus | undefined> {
    try {
      return readTunnelStatus(await deps.invoke('vpn_status', {}));
    } catch {
      return undefined;
    }
  }

  /** Once, when shown: what the tunnel is now, before anything is pushed. */
  async function restoreStatus(): Promise<void> {
    const askedAt = epoch;
    const status = await askStatus();
    if (!status || askedAt !== epoch) return;
    restore(status);
    // Kept once read, so what follows it is a change to follow.
    store.setTunnel(status);
  }

  function restore(status: TunnelStatus): void {
    if (status.state === 'connected') {
      store.setConnected(true);
      if (status.server) store.setCurrentServer(status.server);
      if (status.protocol) store.setCurrentProtocol(status.protocol);
      return;
    }
    if ((status.state === 'disconnected' || status.state === 'error') && store.connected.peek() && !busy.peek()) {
      // Shown as up, but it went while nobody was looking (the page was reloaded, say).
      markDisconnected();
      message.value = CONNECTION_LOST;
      return;
    }
    followTunnel(status);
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
  }

  /** Every record the back end pushes after the opening was shown. */
  function startFollowing(): () => void {
    let first = true;
    return effect(() => {
      const status = store.tunnel.value;
      if (first) {
        first = false; // what was known before is restoreStatus's to read
        return;
      }
      if (status) untracked(() => followTunnel(status));
    });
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
      stops.push(startCounter(), startFollowing());
      void loadNodes();
      void restoreStatus();
    },
    close() {
      for (const stop of stops.splice(0)) stop();
    },
  };
}
