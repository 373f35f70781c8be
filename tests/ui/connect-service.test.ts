// @vitest-environment node
// The connection procedure against a running stand-in service, with a test back end.
import { describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../../ui/api';
import { CONNECTION_FAILED, NO_SERVERS, createDashboardOpening, type ConnectDeps } from '../../ui/connect';
import { translate } from '../../ui/i18n';
import { AppStore } from '../../ui/store';
import { useStandIn } from './standin-hooks';

const service = useStandIn();

interface Backend {
  refuse?: (params: { transport: string; protocol: string }) => string | undefined;
  status?: unknown;
}

/** An opening wired to the stand-in and a back end that records its requests. */
async function openingFor(backend: Backend = {}, lastServer: string | null = null, signedIn = true) {
  const client = new ApiClient(service.baseURL);
  if (signedIn) client.setToken((await service.createAccount()).token);
  const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
  const invoke = vi.fn(async (command: string, args: object = {}) => {
    sent.push({ command, args: args as Record<string, unknown> });
    if (command === 'vpn_status') return backend.status ?? { state: 'disconnected' };
    if (command !== 'vpn_connect') return 'Disconnected';
    const refusal = backend.refuse?.((args as { params: { transport: string; protocol: string } }).params);
    if (refusal) throw refusal;
    return 'Connected';
  });
  const store = new AppStore();
  const log = { warn: vi.fn(), error: vi.fn() };
  const deps: ConnectDeps = { store, api: client, invoke, translate, readLastServer: () => lastServer, log };
  const opening = createDashboardOpening(deps);
  return { opening, store, log, sent, connects: () => sent.filter((s) => s.command === 'vpn_connect') };
}

async function nodeList() {
  const client = new ApiClient(service.baseURL);
  client.setToken((await service.createAccount()).token);
  return client.listNodes();
}

describe('connecting through the stand-in service', () => {
  it('falls back to WebSocket when the service fails Reality, and takes its names', async () => {
    await service.fault({ path: '/api/v1/config/generate', status: 502, times: 1 });
    const { opening, store, log, connects } = await openingFor();
    const [nl] = await nodeList();

    await opening.connectToNode(nl);

    expect(log.warn.mock.calls).toEqual([['Reality failed:', expect.objectContaining({ message: 'API error: 502' })]]);
    expect([store.connected.value, store.currentServer.value, store.currentProtocol.value]).toEqual([true, 'NL-01', 'vless-ws']);
    const [{ args }] = connects();
    expect(args).toEqual({
      params: {
        server: expect.objectContaining({ id: 'nl-ams-1', name: 'NL-01', host: '203.0.113.11', port: 8443, country: 'Netherlands', city: 'Amsterdam', xray_public_key: '', xray_short_id: '' }),
        protocol: 'vless',
        transport: 'ws',
        // The service's ws link asks for TLS under its sni.
        tls_server_name: 'www.example.com',
        // The DNS setting's default resolver; no preset is chosen, so no rules go with it.
        dns_server: '1.1.1.1',
      },
      // The kill switch is on by default.
      kill_switch: true,
    });
  });

  it('sends the Reality keys of the link', async () => {
    const { opening, connects } = await openingFor();
    const [nl] = await nodeList();
    await opening.connectToNode(nl);
    const params = connects()[0].args.params as { transport: string; server: Record<string, unknown> };
    expect(params.transport).toBe('reality');
    expect(params.server.port).toBe(443);
    expect(params.server.xray_public_key).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(params.server.xray_short_id).toMatch(/^[0-9a-f]+$/);
    expect(params.server.wg_public_key).toBe(nl.wg_public_key);
  });

  it('fails all four when the back end refuses', async () => {
    const { opening, store, log, connects } = await openingFor({ refuse: () => 'sing-box not found at: /x/sing-box' });
    const [nl] = await nodeList();
    await opening.connectToNode(nl);
    expect(connects().map((c) => (c.args.params as { transport: string }).transport)).toEqual(['reality', 'ws', 'grpc', 'udp']);
    expect(log.warn.mock.calls.map((c) => [c[0], String(c[1])])).toEqual([
      ['Reality failed:', 'sing-box not found at: /x/sing-box'],
      ['WebSocket failed:', 'sing-box not found at: /x/sing-box'],
      ['gRPC failed:', 'sing-box not found at: /x/sing-box'],
      ['WireGuard failed:', 'sing-box not found at: /x/sing-box'],
    ]);
    expect([opening.message.value, opening.busy.value, store.connected.value]).toEqual([CONNECTION_FAILED, false, false]);
  });

  it('connects WireGuard with the client key and address of the service\'s configuration', async () => {
    const { opening, store, log, connects } = await openingFor({ refuse: (p) => (p.protocol === 'wireguard' ? 'refused' : undefined) });
    store.updateSettings({ protocol: 'wireguard' });
    const [nl] = await nodeList();
    try {
      await opening.connectToNode(nl);
    } finally {
      store.updateSettings({ protocol: 'auto' });  // settings outlive the store in this host
    }
    const [{ args }] = connects();
    const params = args.params as { protocol: string; server: Record<string, unknown>; wireguard: { private_key: string; address: string } };
    expect(params.protocol).toBe('wireguard');
    expect(params.server).toEqual(expect.objectContaining({ id: 'nl-ams-1', host: '203.0.113.11', port: 51820, wg_public_key: nl.wg_public_key }));
    expect(params.wireguard.private_key).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(params.wireguard.address).toMatch(/^10\.66\.\d+\.\d+\/32$/);
    // A refusal is logged with the back end's words; the client's key is never written anywhere.
    expect(log.warn.mock.calls.map((c) => [c[0], String(c[1])])).toEqual([['WireGuard failed:', 'refused']]);
    expect(JSON.stringify(log.warn.mock.calls)).not.toContain(params.wireguard.private_key);
    expect(opening.message.value).toBe(CONNECTION_FAILED);
  });

  it('fails every attempt when the service refuses the account', async () => {
    const { opening, log } = await openingFor({}, null, false);
    const [nl] = await nodeList();
    await opening.connectToNode(nl);
    expect(log.warn).toHaveBeenCalledTimes(4);
    expect(opening.message.value).toBe(CONNECTION_FAILED);
  });
});

describe('opening the dashboard against the stand-in service', () => {
  it('asks for servers when the service lists none', async () => {
    await service.fault({ path: '/api/v1/nodes', json: { data: [] } });
    const { opening, sent } = await openingFor();
    opening.start();
    await vi.waitFor(() => expect(sent.some((s) => s.command === 'vpn_status')).toBe(true));
    await opening.connectFirstNode();
    expect(opening.message.value).toBe(NO_SERVERS);
    opening.close();
  });

  it.each([
    ['DE-02', 'de-ber-1'],
    ['Germany', 'nl-ams-1'],
  ])('auto-connects with the last server %s to %s', async (last, nodeId) => {
    const { opening, store, connects } = await openingFor({}, last);
    store.setLoggedIn(true);
    store.updateSettings({ autoConnect: true });
    opening.start();
    await vi.waitFor(() => expect(store.connected.value).toBe(true));
    expect((connects()[0].args.params as { server: { id: string } }).server.id).toBe(nodeId);
    opening.close();
  });
});
