// The kill switch and protocol settings as a connection reads them: what vpn_connect is sent,
// which transports are tried, and what the status line says when the block holds.

import { afterEach, describe, expect, it } from 'vitest';
import { CONNECTION_FAILED, createDashboardOpening, transportsFor } from '../../ui/connect';
import type { TunnelStatus } from '../../ui/tunnel-status';
import { installHost, link, makeDeps, nodes, scriptedService, settle } from './connect-fixtures';

const status = (state: string, engaged?: boolean) => ({
  state,
  server: null,
  protocol: null,
  ip: null,
  uptime_secs: null,
  ...(engaged === undefined ? {} : { kill_switch_engaged: engaged }),
});

const allLinks = { reality: { config: link('reality') }, ws: { config: link('ws') }, grpc: { config: link('grpc') }, udp: { config: link('udp') } };

afterEach(() => {
  delete window.corvane;
});

describe('the protocol setting', () => {
  it.each([
    ['auto', ['reality', 'ws', 'grpc', 'udp']],
    ['reality', ['reality']],
    ['ws', ['ws']],
    ['grpc', ['grpc']],
    ['wireguard', ['udp']],
    ['openvpn', ['reality', 'ws', 'grpc', 'udp']],
    [undefined, ['reality', 'ws', 'grpc', 'udp']],
  ])('"%s" tries %j', async (protocol, transports) => {
    expect(transportsFor(protocol).map((entry) => entry.transport)).toEqual(transports);
    installHost({ vpn_connect: () => { throw 'failed to start sing-box: denied (os error 13)'; } });
    const service = scriptedService(allLinks);
    const { deps, store } = makeDeps(service);
    store.updateSettings({ protocol: protocol as string, killSwitch: false });
    await createDashboardOpening(deps).connectToNode(nodes[0]);
    expect(service.generateConfig.mock.calls.map((call) => call[2])).toEqual(transports);
  });

  it('is read when the connection starts, not while it runs', async () => {
    installHost({ vpn_connect: () => { throw 'refused'; } });
    const service = scriptedService(allLinks);
    const { deps, store } = makeDeps(service);
    store.updateSettings({ protocol: 'auto' });
    service.generateConfig.mockImplementation(async (_id, _p, transport) => {
      store.updateSettings({ protocol: 'grpc' });
      return { config: link(transport!) };
    });
    await createDashboardOpening(deps).connectToNode(nodes[0]);
    expect(service.generateConfig).toHaveBeenCalledTimes(4);
  });
});

describe('the kill switch setting', () => {
  it.each([true, false])('sends kill_switch %s beside the params', async (on) => {
    const { invoke } = installHost({ vpn_connect: () => 'Connected to NL-01' });
    const { deps, store } = makeDeps(scriptedService(allLinks));
    store.updateSettings({ killSwitch: on });
    await createDashboardOpening(deps).connectToNode(nodes[0]);
    const connect = invoke.mock.calls.find(([command]) => command === 'vpn_connect')!;
    expect(connect[1]).toMatchObject({ kill_switch: on, params: { transport: 'reality' } });
  });

  it.each([
    ['the block holds', true, `${CONNECTION_FAILED}. Traffic is blocked by the kill switch`],
    ['the block could not be applied', false, CONNECTION_FAILED],
  ])('after a failed connect when %s the line says %j', async (_name, engaged, text) => {
    installHost({
      vpn_connect: () => { throw 'unsupported protocol: x'; },
      vpn_status: () => status('error', engaged),
    });
    const { deps, store } = makeDeps(scriptedService(allLinks));
    store.updateSettings({ killSwitch: true });
    const opening = createDashboardOpening(deps);
    await opening.connectToNode(nodes[0]);
    await settle();
    expect(opening.message.value).toBe(text);
    expect(opening.busy.value).toBe(false);
  });

  it.each([
    ['coming back', { state: 'reconnecting', attempt: 3 }, 'Reconectando… (intento 3)'],
    ['without a network', { state: 'reconnecting', attempt: 1, waitingForNetwork: true }, 'Esperando la red'],
    ['blocked after a failure', { state: 'blocked', cause: 'failed', killSwitchEngaged: true }, `${CONNECTION_FAILED}. El tráfico está bloqueado por el Kill switch`],
    ['blocked by a crashed run', { state: 'blocked', cause: 'leftover', killSwitchEngaged: true }, 'Tráfico bloqueado: Corvane se cerró sin desconectar'],
  ])('says what the tunnel does by itself when it is %s, in the chosen language', async (_name, pushed, text) => {
    installHost({ vpn_status: () => status('connected') }, { vpn_settings: '{"language":"es"}' });
    const { deps, store } = makeDeps(scriptedService({}, []));
    const opening = createDashboardOpening(deps);
    opening.start();
    await settle();
    expect(store.connected.value).toBe(true);
    store.setTunnel({ server: 'NL-01', protocol: 'vless', killSwitchEngaged: false, ...pushed } as TunnelStatus);
    expect(store.connected.value).toBe(false);
    expect(opening.message.value).toBe(text);
    opening.close();
  });

  it('with the switch off asks nothing more after a failure', async () => {
    const { invoke } = installHost({ vpn_connect: () => { throw 'refused'; }, vpn_status: () => status('error', true) });
    const { deps, store } = makeDeps(scriptedService(allLinks));
    store.updateSettings({ killSwitch: false });
    const opening = createDashboardOpening(deps);
    await opening.connectToNode(nodes[0]);
    await settle();
    expect(opening.message.value).toBe(CONNECTION_FAILED);
    expect(invoke.mock.calls.some(([command]) => command === 'vpn_status')).toBe(false);
  });
});
