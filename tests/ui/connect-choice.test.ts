// What a connect goes to and carries: the picked country's best node, the chosen preset's rules
// and resolver, a cancel on the way, the block it may leave, and why it failed.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, type Node } from '../../ui/api';
import { CONNECT_CANCELLED, createDashboardOpening } from '../../ui/connect';
import { installHost, makeDeps, settle } from './connect-fixtures';
import { readTunnelStatus } from '../../ui/tunnel-status';

const catalog: Node[] = [
  { id: 'nl', name: 'NL-01', country: 'Netherlands', city: 'Amsterdam' },
  { id: 'de1', name: 'DE-01', country: 'Germany', city: 'Frankfurt' },
  { id: 'de2', name: 'DE-02', country: 'Germany', city: 'Berlin' },
  { id: 'de3', name: 'DE-03', country: 'Germany', city: 'Munich' },
];
const hostOf: Record<string, string> = { nl: '198.51.100.1', de1: '198.51.100.21', de2: '198.51.100.22', de3: '198.51.100.23' };

/** A service that answers every node with a Reality link to its own address. */
function service(list: Node[] | Error = catalog) {
  return {
    listNodes: vi.fn(async () => {
      if (list instanceof Error) throw list;
      return list;
    }),
    generateConfig: vi.fn(async (id: string) => ({
      config: `vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@${hostOf[id]}:443?security=reality&pbk=PK&sid=ab&type=tcp`,
      node_name: catalog.find((n) => n.id === id)!.name,
    })),
  };
}

const pingBy = (figures: Record<string, number | null>) => (args: Record<string, unknown>) =>
  (args.targets as Array<{ host: string; port: number }>).map((t) => ({ ...t, address: t.host, ms: figures[t.host] ?? null }));

const disconnected = { state: 'disconnected', server: null, protocol: null, ip: null, uptime_secs: null };

async function opened(handlers: Record<string, (args: Record<string, unknown>) => unknown>, stored: Record<string, string> = {}, list?: Node[] | Error) {
  const host = installHost({ vpn_status: () => disconnected, vpn_disconnect: () => 'Disconnected', ...handlers }, stored);
  const svc = service(list);
  const { deps, store } = makeDeps(svc);
  store.setLoggedIn(true);
  const opening = createDashboardOpening(deps);
  opening.start();
  await settle();
  const calls = (command: string) => host.invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a as Record<string, unknown>);
  return { opening, store, svc, host, calls };
}

afterEach(() => {
  delete window.corvane;
});

describe('the node a connect goes to', () => {
  it('is the picked country\u2019s node with the lowest figure of one ping over all its nodes', async () => {
    const figures = { '198.51.100.21': 80, '198.51.100.22': 15, '198.51.100.23': null };
    const { opening, store, calls } = await opened(
      { vpn_ping: pingBy(figures), vpn_connect: () => 'Connected to DE-02' },
      { vpn_location: 'Germany', vpn_last_server: 'NL-01' },
    );
    await opening.connectFirstNode();
    expect(calls('vpn_ping')).toEqual([
      { targets: ['21', '22', '23'].map((n) => ({ host: `198.51.100.${n}`, port: 443 })) },
    ]);
    const [connect] = calls('vpn_connect');
    expect((connect.params as { server: { name: string; host: string } }).server).toMatchObject({ name: 'DE-02', host: '198.51.100.22' });
    // The dashboard and tray name the node the tunnel went to, not the country.
    expect(store.currentServer.value).toBe('DE-02');
  });

  it.each([
    ['nothing answers', () => ({}), 'DE-01'],
    ['the ping fails', () => { throw 'vpn_ping failed'; }, 'DE-01'],
  ])('is the country\u2019s first node when %s', async (_, ping, name) => {
    const { opening, calls } = await opened(
      { vpn_ping: (args) => { const f = ping(); return pingBy(f as Record<string, number>)(args); }, vpn_connect: () => 'ok' },
      { vpn_location: 'Germany' },
    );
    await opening.connectFirstNode();
    expect((calls('vpn_connect')[0].params as { server: { name: string } }).server.name).toBe(name);
  });

  it('is the last server, unmeasured, without a pick', async () => {
    const { opening, calls } = await opened({ vpn_connect: () => 'ok' }, { vpn_last_server: 'DE-03' });
    await opening.connectFirstNode();
    expect(calls('vpn_ping')).toEqual([]);
    expect((calls('vpn_connect')[0].params as { server: { name: string } }).server.name).toBe('DE-03');
  });

  it('is none when the picked country has no node, and the user is told why', async () => {
    const { opening, calls } = await opened({ vpn_connect: () => 'ok' }, { vpn_location: 'Iceland' });
    await opening.connectFirstNode();
    expect(calls('vpn_connect')).toEqual([]);
    expect(opening.reason.value).toBe('The service lists no servers in Iceland. Choose another location.');
    expect(opening.busy.value).toBe(false);
  });
});

describe('what a connect carries beside the server', () => {
  const rules = [{ rule_type: 'ip_cidr', value: '10.0.0.0/8', action: 'direct' }];
  const preset = JSON.stringify({ id: 'builtin-lan', name: 'Bypass LAN', rules });
  it.each([
    ['the default resolver alone', {}, { dns_server: '1.1.1.1' }],
    ['the chosen preset\u2019s rules', { vpn_preset: preset }, { dns_server: '1.1.1.1', preset_rules: rules }],
    ['a chosen resolver', { vpn_settings: '{"dns":"8.8.8.8"}' }, { dns_server: '8.8.8.8' }],
    ['a custom resolver', { vpn_settings: '{"dns":"custom","customDns":"2620:fe::fe"}' }, { dns_server: '2620:fe::fe' }],
    // Only from a store written by hand: the settings view keeps no such address.
    ['no resolver for a custom text that is no address', { vpn_settings: '{"dns":"custom","customDns":"dns.example"}' }, {}],
    ['no rules for a stored preset in another shape', { vpn_preset: '{"id":"x","name":"X","rules":[{"type":"domain"}]}' }, { dns_server: '1.1.1.1' }],
  ])('%s', async (_, stored, expected) => {
    const { opening, calls } = await opened({ vpn_connect: () => 'ok' }, stored);
    await opening.connectFirstNode();
    const params = calls('vpn_connect')[0].params as Record<string, unknown>;
    const { server: _server, protocol: _protocol, transport: _transport, ...extra } = params;
    expect(extra).toEqual(expected);
  });
});

describe('a cancel while connecting', () => {
  it('before the back end is asked: nothing is started, the block is lifted, the page is idle', async () => {
    const { opening, svc, calls } = await opened({ vpn_connect: () => 'ok' });
    let answer: (value: { config: string; node_name: string }) => void = () => {};
    svc.generateConfig.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const connecting = opening.connectFirstNode();
    await settle();
    expect(opening.busy.value).toBe(true);
    await opening.cancelConnect();
    expect([opening.busy.value, opening.message.value]).toEqual([false, '']);
    answer({ config: 'vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@198.51.100.1:443?security=reality&pbk=PK&sid=ab&type=tcp', node_name: 'NL-01' });
    await connecting;
    expect(calls('vpn_connect')).toEqual([]);
    expect(calls('vpn_disconnect')).toHaveLength(1);
    expect(svc.generateConfig).toHaveBeenCalledTimes(1);
  });

  it('while the back end starts the tunnel: no further transport is tried', async () => {
    let refuse: (text: string) => void = () => {};
    const { opening, store, svc, calls } = await opened({
      vpn_connect: () => new Promise((_, reject) => (refuse = reject)),
      vpn_disconnect: () => {
        refuse(CONNECT_CANCELLED);
        return 'Disconnected';
      },
    });
    const connecting = opening.connectFirstNode();
    await settle();
    await opening.cancelConnect();
    await connecting;
    expect(calls('vpn_connect')).toHaveLength(1);
    expect(svc.generateConfig).toHaveBeenCalledTimes(1);
    expect([opening.busy.value, opening.message.value, opening.reason.value, store.connected.value]).toEqual([false, '', '', false]);
  });
});

describe('the block the kill switch holds', () => {
  const held = (cause: string) => ({ ...disconnected, state: 'blocked', cause, kill_switch_engaged: true });

  it('is "failed" after a failed connect, and ends with the back end\u2019s word after Disconnect', async () => {
    const { opening, store, calls } = await opened({
      vpn_connect: () => Promise.reject('sing-box exited during start-up: exit code 1'),
      vpn_status: () => held('failed'),
    });
    await opening.connectFirstNode();
    expect(store.blocked.value).toBe('failed');
    await opening.disconnectTunnel();
    expect(calls('vpn_disconnect')).toHaveLength(1);
    // The page never decides by itself that the block is gone: the back end announces it.
    expect(store.blocked.value).toBe('failed');
    store.setTunnel(readTunnelStatus(disconnected)!);
    expect(store.blocked.value).toBeNull();
  });

  it('is not set when the kill switch is off or the block did not hold', async () => {
    for (const [settings, status] of [
      ['{"killSwitch":false}', held('failed')],
      ['{}', { ...disconnected, state: 'error', kill_switch_engaged: false }],
    ] as const) {
      let asked = 0;
      const { opening, store } = await opened(
        // Idle at opening; what the back end says after the failed connect is what counts.
        { vpn_connect: () => Promise.reject('refused'), vpn_status: () => (asked++ === 0 ? disconnected : status) },
        { vpn_settings: settings },
      );
      await opening.connectFirstNode();
      expect(store.blocked.value, settings).toBeNull();
    }
  });

  it('is "held" when a crashed run\u2019s block is found at opening, and ends when a connect succeeds', async () => {
    let up = false;
    const { opening, store } = await opened({
      vpn_status: () => (up ? { ...disconnected, state: 'connected' } : held('leftover')),
      vpn_connect: () => ((up = true), 'ok'),
    });
    expect(store.blocked.value).toBe('held');
    await opening.connectFirstNode();
    expect([store.blocked.value, store.connected.value]).toEqual([null, true]);
  });
});

describe('why a connect failed', () => {
  it.each([
    ['en', 'sing-box not found at: /usr/lib/corvane/sing-box', 'The tunnel program sing-box is missing. Put it here: /usr/lib/corvane/sing-box'],
    ['es', 'sing-box not found at: /usr/lib/corvane/sing-box', 'Falta el programa del túnel, sing-box. Colócalo aquí: /usr/lib/corvane/sing-box'],
    ['en', 'sing-box exited during start-up: decode private key: illegal base64', 'The tunnel program refused the connection: decode private key: illegal base64'],
    ['ru', 'sing-box exited during start-up: exit code 1', 'Программа туннеля отклонила подключение: exit code 1'],
    ['en', 'kill switch: cannot record the block: disk full', 'The tunnel could not start: kill switch: cannot record the block: disk full'],
    ['en', new TypeError('Failed to fetch'), 'Cannot reach the Corvane service. Check your internet connection and try again.'],
    ['tr', new TypeError('Load failed'), 'Corvane hizmetine ulaşılamıyor. İnternet bağlantınızı kontrol edip tekrar deneyin.'],
    ['en', new ApiError('Unauthorized', 401), 'Your session has ended. Sign out and sign in again.'],
    ['en', new ApiError('No active subscription', 403), 'Your subscription is not active. Renew it to connect.'],
    ['zh', new ApiError('No active subscription', 403), '您的订阅未激活。请续订后再连接。'],
    ['en', new ApiError('Bad Gateway', 502), 'Cannot reach the Corvane service. Check your internet connection and try again.'],
    ['en', new ApiError('Node not found', 404), 'The Corvane service refused the request: Node not found'],
  ])('%s: %s', async (language, error, text) => {
    const failing = typeof error === 'string';
    const { opening, svc } = await opened(
      { vpn_connect: () => Promise.reject(error) },
      { vpn_settings: JSON.stringify({ language, killSwitch: false, protocol: 'reality' }) },
    );
    if (!failing) svc.generateConfig.mockRejectedValue(error);
    await opening.connectFirstNode();
    expect(opening.reason.value).toBe(text);
  });
});
