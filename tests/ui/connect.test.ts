import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CONNECTION_FAILED,
  CONNECTION_LOST,
  NO_SERVERS,
  createDashboardOpening,
  transportFallbacks,
} from '../../ui/connect';
import { installHost, link, makeDeps, nodes, scriptedService, settle, type ConfigAnswer } from './connect-fixtures';
import type { TunnelStatus } from '../../ui/tunnel-status';

const connected = () => ({ state: 'connected', server: 'NL-01', protocol: 'vless', ip: null, uptime_secs: 3 });
const gone = (state: string) => ({ state, server: null, protocol: null, ip: null, uptime_secs: null });

afterEach(() => {
  vi.useRealTimers();
  delete window.corvane;
});

describe('connectToNode', () => {
  it('walks the transports in their fixed order', () => {
    expect(transportFallbacks.map((t) => [t.protocol, t.transport, t.label])).toEqual([
      ['vless', 'reality', 'Reality'],
      ['vless', 'ws', 'WebSocket'],
      ['vless', 'grpc', 'gRPC'],
      ['wireguard', 'udp', 'WireGuard'],
    ]);
  });

  // Each way the first attempt can fail, followed by a working WebSocket link.
  const firstFailures: Array<[string, ConfigAnswer, boolean]> = [
    ['the service refuses', new Error('Node not found'), false],
    ['the service sends no configuration', null, false],
    ['the link gives no result', { config: 'vless://no-at-sign:443' }, false],
    ['the back end refuses', { config: link('reality') }, true],
  ];

  it.each(firstFailures)('falls back to WebSocket when %s', async (_name, firstAnswer, backEndRefusesReality) => {
    const { invoke } = installHost({
      vpn_connect: (args) => {
        const params = args.params as { transport: string };
        if (backEndRefusesReality && params.transport === 'reality') throw 'failed to start sing-box: denied (os error 13)';
        return 'Connected to NL-01';
      },
    });
    const service = scriptedService({ reality: firstAnswer, ws: { config: link('ws'), protocol: 'vless-ws' } });
    const { deps, store, log } = makeDeps(service);
    const opening = createDashboardOpening(deps);

    await opening.connectToNode(nodes[0]);

    expect(store.connected.value).toBe(true);
    expect(store.currentServer.value).toBe('NL-01');
    expect(store.currentProtocol.value).toBe('vless-ws');
    expect(window.corvane!.store.get('vpn_last_server')).toBe('NL-01');
    expect(opening.busy.value).toBe(false);
    expect(opening.message.value).toBe('');
    expect(log.warn).toHaveBeenCalledTimes(1);
    expect(log.warn.mock.calls[0][0]).toBe('Reality failed:');
    const lastConnect = invoke.mock.calls.filter(([c]) => c === 'vpn_connect').at(-1)!;
    expect(lastConnect[1]).toMatchObject({ params: { protocol: 'vless', transport: 'ws', server: { id: 'n1', host: '198.51.100.7', port: 443 } } });
  });

  it.each([
    ['service names server and protocol', { node_name: 'NL-01 Amsterdam', protocol: 'vless' }, 'NL-01 Amsterdam', 'vless'],
    ['service names neither', {}, 'NL-01', 'WebSocket'],
    ['service sends empty texts', { node_name: '', protocol: '' }, 'NL-01', 'WebSocket'],
  ])('takes the names from the answer when %s', async (_name, extra, server, protocol) => {
    installHost({ vpn_connect: () => 'Connected to NL-01' });
    const { deps, store } = makeDeps(scriptedService({ reality: new Error('down'), ws: { config: link('ws'), ...extra } }));
    await createDashboardOpening(deps).connectToNode(nodes[0]);
    expect([store.currentServer.value, store.currentProtocol.value]).toEqual([server, protocol]);
  });

  it('reports "Connection failed" after four failures and leaves the store as it was', async () => {
    installHost({ vpn_connect: () => { throw 'sing-box not found at: /opt/sing-box'; } });
    const service = scriptedService({ reality: { config: link('reality') }, ws: { config: link('ws') }, grpc: new Error('API error: 502'), udp: { config: '[Interface]\nPrivateKey = x' } });
    const { deps, store, log } = makeDeps(service);
    store.setCurrentServer('Germany');
    const opening = createDashboardOpening(deps);
    const seen: string[] = [];
    service.generateConfig.mockImplementation(async (_id, _p, transport) => {
      seen.push(`${opening.busy.value} ${opening.message.value}`);
      if (transport === 'grpc') throw new Error('API error: 502');
      return { config: transport === 'udp' ? '[Interface]' : link(transport!) };
    });

    await opening.connectToNode(undefined, nodes);

    expect(seen).toEqual(['true Trying Reality...', 'true Trying WebSocket...', 'true Trying gRPC...', 'true Trying WireGuard...']);
    expect(opening.message.value).toBe(CONNECTION_FAILED);
    expect(opening.busy.value).toBe(false);
    expect(log.warn.mock.calls.map((c) => c[0])).toEqual(['Reality failed:', 'WebSocket failed:', 'gRPC failed:', 'WireGuard failed:']);
    expect(log.warn.mock.calls[3][1]).toEqual(new Error('Failed to parse config'));
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([false, 'Germany', null]);
  });

  it('shows the progress in the chosen language', async () => {
    installHost({ vpn_connect: () => 'ok' }, { vpn_settings: '{"language":"ru"}' });
    const service = scriptedService({ reality: { config: link('reality') } });
    const { deps } = makeDeps(service);
    const opening = createDashboardOpening(deps);
    let shown = '';
    service.generateConfig.mockImplementation(async () => {
      shown = opening.message.value;
      return { config: link('reality') };
    });
    await opening.connectToNode(nodes[1]);
    expect(shown).toBe('Пробуем Reality...');
  });

  it('does nothing without a node and with an empty list', async () => {
    installHost({});
    const service = scriptedService({});
    const { deps } = makeDeps(service);
    const opening = createDashboardOpening(deps);
    await opening.connectToNode(undefined, []);
    expect([opening.busy.value, opening.message.value]).toEqual([false, '']);
    expect(service.generateConfig).not.toHaveBeenCalled();
  });
});

describe('connectFirstNode', () => {
  it('asks for servers when the node list is empty and sends nothing', async () => {
    const { invoke } = installHost({ vpn_status: () => gone('disconnected') });
    const service = scriptedService({}, new Error('offline'));
    const { deps } = makeDeps(service);
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    await opening.connectFirstNode();
    expect(opening.message.value).toBe(NO_SERVERS);
    expect(opening.busy.value).toBe(false);
    expect(service.generateConfig).not.toHaveBeenCalled();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['vpn_status']);
    opening.close();
  });

  it('connects to the first node of the list', async () => {
    installHost({ vpn_status: () => gone('disconnected'), vpn_connect: () => 'ok' });
    const service = scriptedService({ reality: { config: link('reality') } });
    const { deps, store } = makeDeps(service);
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    await opening.connectFirstNode();
    expect(service.generateConfig).toHaveBeenCalledWith('n1', 'vless', 'reality');
    expect(store.currentProtocol.value).toBe('Reality');
    opening.close();
  });
});

describe('opening the dashboard', () => {
  const auto = (autoConnect: boolean) => JSON.stringify({ autoConnect });

  it.each([
    ['last server names a node', { vpn_token: 't', vpn_settings: auto(true), vpn_last_server: 'DE-01' }, 'n2'],
    ['last server is a country no node bears', { vpn_token: 't', vpn_settings: auto(true), vpn_last_server: 'Germany' }, 'n1'],
    ['no last server', { vpn_token: 't', vpn_settings: auto(true) }, 'n1'],
    ['auto-connect off', { vpn_token: 't', vpn_settings: auto(false), vpn_last_server: 'DE-01' }, null],
    ['signed out', { vpn_settings: auto(true) }, null],
  ])('auto-connect when %s', async (_name, stored, target) => {
    installHost({ vpn_status: () => gone('disconnected'), vpn_connect: () => 'ok' }, stored);
    const service = scriptedService({ reality: { config: link('reality') } });
    const { deps, store } = makeDeps(service);
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    expect(service.generateConfig.mock.calls[0]?.[0] ?? null).toBe(target);
    expect(store.connected.value).toBe(target !== null);
    opening.close();
  });

  it('does not auto-connect when the store was connected at opening', async () => {
    installHost({ vpn_status: connected }, { vpn_token: 't', vpn_settings: auto(true) });
    const service = scriptedService({ reality: { config: link('reality') } });
    const { deps, store } = makeDeps(service);
    store.setConnected(true);
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    expect(service.generateConfig).not.toHaveBeenCalled();
    opening.close();
  });

  it.each([
    ['connected', connected(), [true, 'NL-01', 'vless']],
    ['connected without names', { state: 'connected', server: null, protocol: '' }, [true, 'Germany', null]],
    ['connecting', { ...connected(), state: 'connecting' }, [false, 'Germany', null]],
    ['disconnected', gone('disconnected'), [false, 'Germany', null]],
  ])('restores the state the back end reports: %s', async (_name, status, want) => {
    installHost({ vpn_status: () => status });
    const { deps, store } = makeDeps(scriptedService({}, []));
    store.setCurrentServer('Germany');
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual(want);
    opening.close();
  });

  it.each(['disconnected', 'error'])('clears a stale connection when the back end says %s', async (state) => {
    installHost({ vpn_status: () => gone(state) });
    const { deps, store } = makeDeps(scriptedService({}, []));
    store.setConnected(true);
    store.setCurrentServer('NL-01');
    store.setCurrentProtocol('Reality');
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([false, null, null]);
    expect(opening.message.value).toBe(CONNECTION_LOST);
    opening.close();
  });

  it('changes nothing when the status call fails', async () => {
    installHost({ vpn_status: () => { throw 'task join error: cancelled'; } });
    const { deps, store, log } = makeDeps(scriptedService({}, []));
    store.setConnected(true);
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    expect(store.connected.value).toBe(true);
    expect(opening.message.value).toBe('');
    expect(log.warn).not.toHaveBeenCalled();
    opening.close();
  });
});

describe('watching a connected tunnel', () => {
  beforeEach(() => vi.useFakeTimers());

  async function connectedOpening(status: () => unknown) {
    const host = installHost({ vpn_status: status });
    const { deps, store } = makeDeps(scriptedService({}, nodes));
    store.setConnected(true);
    store.setCurrentServer('NL-01');
    store.setCurrentProtocol('Reality');
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    const statusCalls = () => host.invoke.mock.calls.filter(([c]) => c === 'vpn_status').length;
    return { opening, store, statusCalls };
  }

  it('follows what the back end pushes and never asks again', async () => {
    const { opening, store, statusCalls } = await connectedOpening(() => connected());
    const push = (record: Partial<TunnelStatus>) =>
      store.setTunnel({ server: 'NL-01', protocol: 'vless', killSwitchEngaged: true, state: 'connected', ...record });
    await vi.advanceTimersByTimeAsync(2000);
    expect(opening.elapsedTime.value).toBe('00:02');

    push({ state: 'reconnecting', attempt: 1 });
    expect([store.connected.value, opening.message.value]).toEqual([false, 'Reconnecting… (attempt 1)']);
    expect(opening.elapsedTime.value).toBe('00:00');
    push({ state: 'reconnecting', attempt: 2, waitingForNetwork: true });
    expect(opening.message.value).toBe('Waiting for network');
    push({ state: 'connected' });
    expect([store.connected.value, store.currentServer.value, opening.message.value]).toEqual([true, 'NL-01', '']);
    push({ state: 'disconnecting' });
    push({ state: 'disconnected', server: null, protocol: null, killSwitchEngaged: false });
    expect([store.connected.value, opening.message.value]).toEqual([false, '']);

    await vi.advanceTimersByTimeAsync(10_000);
    expect(statusCalls()).toBe(1); // the one question when the dashboard was shown
    opening.close();
    push({ state: 'reconnecting', attempt: 1 });
    expect(opening.message.value).toBe(''); // a closed opening no longer follows
  });

  it('leaves a connect of its own to speak for itself', async () => {
    let finish: (value: unknown) => void = () => {};
    installHost({ vpn_status: () => connected(), vpn_connect: () => new Promise((r) => (finish = r)) });
    const { deps, store } = makeDeps(scriptedService({ reality: { config: link('reality') } }, nodes));
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    const done = opening.connectFirstNode();
    await settle();
    store.setTunnel({ state: 'blocked', cause: 'failed', server: 'NL-01', protocol: 'vless', killSwitchEngaged: true });
    expect(opening.message.value).toBe('Trying Reality...');
    finish('Connected to NL-01');
    await done;
    expect([store.connected.value, opening.message.value]).toEqual([true, '']);
    opening.close();
  });

  it('ignores an answer that was asked before the user disconnected and connected again', async () => {
    let answer: (v: unknown) => void = () => {};
    installHost({
      vpn_status: () => new Promise((r) => (answer = r)),
      vpn_disconnect: () => 'Disconnected',
      vpn_connect: () => 'Connected to NL-01',
    });
    const { deps, store } = makeDeps(scriptedService({ reality: { config: link('reality') } }, nodes));
    store.setConnected(true);
    const opening = createDashboardOpening(deps);
    opening.start(); // its question is now pending
    await settle();
    await opening.disconnectTunnel();
    await opening.connectFirstNode();
    answer(gone('disconnected'));
    await settle();
    expect(store.connected.value).toBe(true);
    expect(opening.message.value).toBe('');
    opening.close();
  });

  it('restarts the counter at 00:00 in a new opening and stops it when closed', async () => {
    const first = await connectedOpening(connected);
    await vi.advanceTimersByTimeAsync(3000);
    expect(first.opening.elapsedTime.value).toBe('00:03');
    first.opening.close();
    await vi.advanceTimersByTimeAsync(3000);
    expect(first.opening.elapsedSeconds.value).toBe(3);

    const again = createDashboardOpening(makeDeps(scriptedService({}), first.store).deps);
    again.start();
    expect(again.elapsedTime.value).toBe('00:00');
    await vi.advanceTimersByTimeAsync(1000);
    expect(again.elapsedTime.value).toBe('00:01');
    again.close();
  });
});

describe('disconnectTunnel', () => {
  it('clears the connection but keeps the last server', async () => {
    installHost({ vpn_disconnect: () => 'Disconnected' });
    const { deps, store } = makeDeps(scriptedService({}));
    store.setConnected(true);
    store.setCurrentServer('NL-01');
    store.setCurrentProtocol('Reality');
    const opening = createDashboardOpening(deps);
    opening.message.value = CONNECTION_FAILED;
    await opening.disconnectTunnel();
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([false, null, null]);
    expect(opening.message.value).toBe('');
    expect(window.corvane!.store.get('vpn_last_server')).toBe('NL-01');
  });

  it('keeps the store and logs when the back end fails', async () => {
    installHost({ vpn_disconnect: () => { throw 'task join error: panicked'; } });
    const { deps, store, log } = makeDeps(scriptedService({}));
    store.setConnected(true);
    store.setCurrentServer('NL-01');
    await createDashboardOpening(deps).disconnectTunnel();
    expect([store.connected.value, store.currentServer.value]).toEqual([true, 'NL-01']);
    expect(log.error).toHaveBeenCalledWith('Disconnect error:', 'task join error: panicked');
  });
});
