import { signal } from '@preact/signals';
import { describe, expect, it, vi } from 'vitest';
import {
  addressText,
  createDashboardFigures,
  LATENCY_TICKS,
  latencyText,
  rateText,
  rememberTunnelTarget,
  trafficSample,
  tunnelTarget,
  type TrafficSample,
} from '../../ui/views/dashboard-figures';
import { distinctTargets, measureCountryPings, measuredByTarget, smallestPing } from '../../ui/views/servers-pings';
import type { CountryEntry } from '../../ui/views/servers-logic';
import { settle } from './connect-fixtures';

const at = (seconds: number, rx: number, tx: number): TrafficSample => ({ rx, tx, at: seconds * 1000 });

describe('rateText', () => {
  it.each([
    ['no earlier sample', null, at(1, 1_000_000, 0), 'rx', '--'],
    ['no later sample (interface gone)', at(0, 0, 0), null, 'rx', '--'],
    ['1 MB in one second is 8 Mbps', at(0, 0, 0), at(1, 1_000_000, 0), 'rx', '8.0'],
    ['upload reads tx', at(0, 5, 100), at(1, 5, 125_100), 'tx', '1.0'],
    ['two seconds halve the rate', at(0, 0, 0), at(2, 1_000_000, 0), 'rx', '4.0'],
    ['one decimal, rounded', at(0, 0, 0), at(1, 6_031_250, 0), 'rx', '48.3'],
    ['idle tunnel', at(3, 700, 700), at(4, 700, 700), 'rx', '0.0'],
    ['below a tenth rounds to zero', at(0, 0, 0), at(1, 6_000, 0), 'rx', '0.0'],
    ['counter went back (interface made anew)', at(0, 9_000, 0), at(1, 100, 0), 'rx', '--'],
    ['no time between the samples', at(1, 0, 0), at(1, 1_000, 0), 'rx', '--'],
    ['samples out of order', at(2, 0, 0), at(1, 1_000, 0), 'rx', '--'],
  ] as const)('%s', (_, before, after, side, text) => {
    expect(rateText(before, after, side)).toBe(text);
  });
});

describe('reading the answers', () => {
  it.each([
    [{ interface: 'Corvane', rx_bytes: 10, tx_bytes: 20 }, { rx: 10, tx: 20, at: 5 }],
    [null, null],
    ['Corvane', null],
    [{ rx_bytes: 10 }, null],
    [{ rx_bytes: -1, tx_bytes: 0 }, null],
    [{ rx_bytes: 1.5, tx_bytes: 0 }, null],
  ])('traffic %j', (answer, sample) => {
    expect(trafficSample(answer, 5)).toEqual(sample);
  });

  it.each([
    [23, '23ms'],
    [0, '0ms'],
    [null, '--'],
    [undefined, '--'],
    [-1, '--'],
    ['18', '--'],
  ])('latency %j shows %j', (ms, text) => {
    expect(latencyText(ms)).toBe(text);
  });

  it.each([
    [{ address: '203.0.113.7' }, '203.0.113.7'],
    [{ address: '2001:db8::1' }, '2001:db8::1'],
    [{ address: null }, '--'],
    [{ address: '' }, '--'],
    [undefined, '--'],
  ])('address %j shows %j', (entry, text) => {
    expect(addressText(entry)).toBe(text);
  });
});

/** A back end whose counters and ping answers the test sets. */
function backEnd() {
  const state = {
    traffic: { interface: 'Corvane', rx_bytes: 0, tx_bytes: 0 } as object | null,
    ping: [{ host: 'node.example', port: 443, address: '203.0.113.7', ms: 31 }] as unknown,
  };
  const invoke = vi.fn(async (command: string, _args?: object) => {
    if (command === 'vpn_traffic') return state.traffic;
    if (command === 'vpn_ping') return state.ping;
    throw `unknown command ${command}`;
  });
  return { state, invoke };
}

function figuresWith(connectedAtStart: boolean) {
  const { state, invoke } = backEnd();
  const connected = signal(connectedAtStart);
  const ticks = signal(0);
  const target = signal<{ host: string; port: number } | null>({ host: 'node.example', port: 443 });
  let clock = 0;
  const figures = createDashboardFigures({ invoke, connected, ticks, target, now: () => clock });
  const tick = async (bytes: { rx?: number; tx?: number } = {}) => {
    clock += 1000;
    if (state.traffic && 'rx_bytes' in state.traffic) {
      const t = state.traffic as { rx_bytes: number; tx_bytes: number };
      t.rx_bytes += bytes.rx ?? 0;
      t.tx_bytes += bytes.tx ?? 0;
    }
    ticks.value += 1;
    await settle();
  };
  const calls = (command: string) => invoke.mock.calls.filter(([c]) => c === command);
  const advance = (ms: number) => void (clock += ms);
  return { state, invoke, connected, ticks, target, figures, tick, calls, advance };
}

describe('dashboard figures', () => {
  it('shows speeds from the second sample on, and "--" while the interface is missing', async () => {
    const f = figuresWith(true);
    const stop = f.figures.start();
    await settle();
    expect([f.figures.download.value, f.figures.upload.value]).toEqual(['--', '--']);
    await f.tick({ rx: 2_500_000, tx: 250_000 });
    expect([f.figures.download.value, f.figures.upload.value]).toEqual(['20.0', '2.0']);
    f.state.traffic = null;
    await f.tick();
    expect([f.figures.download.value, f.figures.upload.value]).toEqual(['--', '--']);
    f.state.traffic = { interface: 'Corvane', rx_bytes: 0, tx_bytes: 0 };
    await f.tick();
    expect(f.figures.download.value).toBe('--');
    await f.tick({ rx: 125_000 });
    expect(f.figures.download.value).toBe('1.0');
    expect(f.calls('vpn_traffic')).toHaveLength(5);
    stop();
  });

  it('measures the latency at once and then every tenth tick, showing the resolved address', async () => {
    const f = figuresWith(true);
    const stop = f.figures.start();
    await settle();
    expect(f.calls('vpn_ping')).toEqual([['vpn_ping', { targets: [{ host: 'node.example', port: 443 }], timeout_ms: 2000 }]]);
    expect(f.figures.latency.value).toBe('31ms');
    expect(f.figures.address.value).toBe('203.0.113.7');
    f.state.ping = [{ host: 'node.example', port: 443, address: '203.0.113.7', ms: null }];
    for (let i = 1; i < LATENCY_TICKS; i++) await f.tick();
    expect(f.calls('vpn_ping')).toHaveLength(1);
    await f.tick();
    expect(f.calls('vpn_ping')).toHaveLength(2);
    expect(f.figures.latency.value).toBe('--');
    expect(f.figures.address.value).toBe('203.0.113.7');
    stop();
  });

  it('measures nothing while disconnected and forgets every figure on a disconnect', async () => {
    const f = figuresWith(false);
    const stop = f.figures.start();
    await f.tick();
    expect(f.invoke).not.toHaveBeenCalled();
    f.connected.value = true;
    await settle();
    await f.tick({ rx: 1000 });
    expect(f.figures.latency.value).toBe('31ms');
    expect(f.figures.download.value).toBe('0.0');
    f.connected.value = false;
    await settle();
    expect([f.figures.download.value, f.figures.upload.value, f.figures.latency.value, f.figures.address.value]).toEqual([
      '--',
      '--',
      '--',
      '--',
    ]);
    stop();
  });

  it('leaves latency and address at "--" when the server is not known', async () => {
    const f = figuresWith(true);
    f.target.value = null;
    const stop = f.figures.start();
    for (let i = 0; i < LATENCY_TICKS; i++) await f.tick();
    expect(f.calls('vpn_ping')).toHaveLength(0);
    expect([f.figures.latency.value, f.figures.address.value]).toEqual(['--', '--']);
    stop();
  });

  it('drops an answer that comes after a newer request or after the view stopped', async () => {
    const f = figuresWith(true);
    let release: (v: unknown) => void = () => {};
    f.invoke.mockImplementationOnce(async () => new Promise((r) => (release = r))); // first traffic sample hangs
    const stop = f.figures.start();
    await settle();
    await f.tick({ rx: 1000 }); // a newer sample answers first
    f.advance(500);
    release({ interface: 'Corvane', rx_bytes: 999_999_999, tx_bytes: 0 });
    await settle();
    expect(f.figures.download.value).toBe('--');
    stop();
    await f.tick({ rx: 1_000_000 });
    expect(f.figures.download.value).toBe('--');
  });

  it('remembers the endpoint of the connect that succeeded, and forgets it on a disconnect', async () => {
    const inner = vi.fn(async (command: string) => {
      if (command === 'vpn_connect') return 'Connected to NL-01';
      if (command === 'vpn_disconnect') return 'Disconnected';
      throw 'refused';
    });
    const invoke = rememberTunnelTarget(inner);
    tunnelTarget.value = null;
    await expect(invoke('vpn_status')).rejects.toBe('refused');
    expect(tunnelTarget.value).toBeNull();
    await invoke('vpn_connect', { params: { server: { host: '198.51.100.7', port: 8443 } } });
    expect(tunnelTarget.value).toEqual({ host: '198.51.100.7', port: 8443 });
    inner.mockRejectedValueOnce('failed to start sing-box');
    await expect(invoke('vpn_connect', { params: { server: { host: 'other', port: 1 } } })).rejects.toBeDefined();
    expect(tunnelTarget.value).toEqual({ host: '198.51.100.7', port: 8443 });
    await invoke('vpn_disconnect', {});
    expect(tunnelTarget.value).toBeNull();
  });
});

describe('servers pings', () => {
  const t = (host: string, port = 443) => ({ host, port });

  it('asks for each endpoint once and for no more than one call takes', () => {
    expect(distinctTargets([t('a'), undefined, t('b'), t('a'), t('a', 8443)])).toEqual([t('a'), t('b'), t('a', 8443)]);
    const many = Array.from({ length: 70 }, (_, i) => t(`10.0.0.${i}`));
    expect(distinctTargets(many)).toHaveLength(64);
  });

  it.each([
    ['the smallest of the measured', [t('a'), t('b')], [['a', 40], ['b', 25]], 25],
    ['unmeasured nodes are passed over', [t('a'), undefined, t('c')], [['c', 90]], 90],
    ['every node failed', [t('a'), t('b')], [], null],
    ['no nodes', [], [['a', 1]], null],
    ['zero is a figure', [t('a')], [['a', 0]], 0],
  ] as const)('%s', (_, targets, measured, ping) => {
    const figures = new Map(measured.map(([host, ms]) => [`${host} 443`, ms]));
    expect(smallestPing(targets, figures)).toBe(ping);
  });

  it('reads only measured entries of an answer', () => {
    const answer = [
      { host: 'a', port: 443, address: '192.0.2.1', ms: 12 },
      { host: 'b', port: 443, address: null, ms: null },
      { host: 'c', port: '443', ms: 5 },
      null,
    ];
    expect([...measuredByTarget(answer)]).toEqual([['a 443', 12]]);
    expect(measuredByTarget('nope').size).toBe(0);
  });

  it('measures all countries in one call from their nodes share links', async () => {
    const node = (id: string) => ({ id, name: id.toUpperCase(), country: 'X', city: '' });
    const entries: CountryEntry[] = [
      { name: 'Germany', nodes: [node('de1'), node('de2')], ping: null },
      { name: 'Japan', nodes: [node('jp1')], ping: null },
      { name: 'Empty', nodes: [], ping: null },
      { name: 'Broken', nodes: [node('bad')], ping: null },
    ];
    const hosts: Record<string, string> = { de1: '203.0.113.21', de2: '203.0.113.22', jp1: '192.0.2.51' };
    const generateConfig = vi.fn(async (id: string) => {
      if (!hosts[id]) throw new Error('Node not found');
      return { config: `vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@${hosts[id]}:443?security=reality&pbk=k&sid=1&type=tcp#n` };
    });
    const invoke = vi.fn(async (_command: string, args?: object) =>
      (args as { targets: Array<{ host: string; port: number }> }).targets.map((x) => ({
        ...x,
        address: x.host,
        ms: x.host === '203.0.113.22' ? 17 : x.host === '203.0.113.21' ? 44 : null,
      })),
    );
    const measured = await measureCountryPings(entries, { generateConfig, invoke });
    expect(measured.map((e) => [e.name, e.ping])).toEqual([
      ['Germany', 17],
      ['Japan', null],
      ['Empty', null],
      ['Broken', null],
    ]);
    expect(generateConfig.mock.calls.map((c) => c.slice(1))).toEqual(Array(4).fill(['vless', 'reality']));
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]).toEqual([
      'vpn_ping',
      { targets: [t('203.0.113.21'), t('203.0.113.22'), t('192.0.2.51')] },
    ]);
  });

  it('asks the back end nothing once the list is no longer wanted', async () => {
    const entries: CountryEntry[] = [{ name: 'Japan', nodes: [{ id: 'j', name: 'J', country: 'Japan', city: '' }], ping: null }];
    const invoke = vi.fn(async () => []);
    const measured = await measureCountryPings(
      entries,
      { generateConfig: async () => ({ config: 'vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@192.0.2.51:443?security=reality&pbk=k&type=tcp' }), invoke },
      () => false,
    );
    expect(invoke).not.toHaveBeenCalled();
    expect(measured[0].ping).toBeNull();
  });

  it('leaves every ping at "--" when the back end does not answer', async () => {
    const entries: CountryEntry[] = [{ name: 'Japan', nodes: [{ id: 'j', name: 'J', country: 'Japan', city: '' }], ping: null }];
    const measured = await measureCountryPings(entries, {
      generateConfig: async () => ({ config: 'vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@192.0.2.51:443?security=reality&pbk=k&type=tcp' }),
      invoke: async () => {
        throw 'unknown command vpn_ping';
      },
    });
    expect(measured[0].ping).toBeNull();
  });
});
