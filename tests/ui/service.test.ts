// @vitest-environment node
// The stand-in service itself: what the client and the views rely on it to do.
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ApiClient } from '../../ui/api';
import { startStandIn, type StandIn } from './service-harness';
import { useStandIn } from './standin-hooks';

interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** A raw request, so that headers the fetch API would refuse or add can be controlled. */
function send(url: string, method: string, headers: Record<string, string>, body = '', ca?: string): Promise<Answer> {
  const request = url.startsWith('https:') ? httpsRequest : httpRequest;
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, ca }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () =>
        resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }),
      );
    });
    req.on('error', reject);
    req.end(body);
  });
}

const service = useStandIn();

async function signedInClient(mode?: 'active' | 'inactive' | 'planless') {
  const account = await service.createAccount(mode);
  const client = new ApiClient(service.baseURL);
  client.setToken(account.token);
  return { client, account };
}

describe('accounts', () => {
  it('signs in a registered account by number, also written in groups', async () => {
    const client = new ApiClient(service.baseURL);
    const { account_number: number } = await client.register();
    const grouped = number.replace(/(\d{4})(?=\d)/g, '$1-');
    const first = await client.login(number);
    const second = await client.login(grouped);
    expect(second.token).not.toBe(first.token);
    await expect(client.getMe()).resolves.toMatchObject({ account_number: number });
  });

  it.each([
    ['no token', {}, 'Unauthorized'],
    ['an unknown token', { Authorization: 'Bearer nope' }, 'Invalid or expired token'],
    ['a token without the Bearer word', { Authorization: 'TOKEN' }, 'Invalid or expired token'],
  ])('refuses %s with 401 and a text', async (_name, headers, error) => {
    const answer = await send(`${service.baseURL}/api/v1/subscription`, 'GET', headers);
    expect([answer.status, JSON.parse(answer.body)]).toEqual([401, { error }]);
  });

  it('does not take a prefix or extension of a valid token', async () => {
    const { account } = await signedInClient();
    for (const token of [account.token.slice(0, -1), `${account.token}0`, account.token.toUpperCase()]) {
      const answer = await send(`${service.baseURL}/api/v1/auth/me`, 'GET', { Authorization: `Bearer ${token}` });
      expect(answer.status).toBe(401);
    }
  });

  it.each([
    ['active', { is_active: true, plan: 'Premium' }],
    ['planless', { is_active: true, plan: null }],
    ['inactive', { is_active: false }],
  ] as const)('a %s subscription', async (mode, expected) => {
    const { client } = await signedInClient(mode);
    const status = await client.getSubscription();
    expect(status.is_active).toBe(expected.is_active);
    if ('plan' in expected) {
      expect(status.subscription?.plan).toBe(expected.plan);
      expect(status.subscription?.expires_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    }
  });

  it('changes the subscription of one account, or of accounts created later', async () => {
    const { client, account } = await signedInClient('active');
    await service.setSubscription('inactive', account.account_number);
    await expect(client.getSubscription()).resolves.toMatchObject({ is_active: false });
    await service.setSubscription('inactive');
    const later = new ApiClient(service.baseURL);
    later.setToken((await later.register()).token);
    await expect(later.getSubscription()).resolves.toMatchObject({ is_active: false });
    await service.setSubscription('active');
  });
});

describe('nodes', () => {
  it('lists every country with its nodes, one outside common country tables and one with two nodes', async () => {
    const client = new ApiClient(service.baseURL);
    const countries = await client.listCountries();
    expect(countries).toEqual(expect.arrayContaining(['Netherlands', 'Germany', 'United Kingdom', 'Iceland']));
    const all = await client.listNodes();
    for (const country of countries) {
      const nodes = await client.listNodes(country);
      expect(nodes).toEqual(all.filter((n) => n.country === country));
      expect(nodes.length).toBeGreaterThan(0);
    }
    expect((await client.listNodes('Germany')).length).toBe(2);
    expect(await client.listNodes('Atlantis')).toEqual([]);
  });
});

describe('configurations', () => {
  function linkParts(link: string) {
    const url = new URL(link);
    return { url, query: url.searchParams };
  }

  it.each([
    ['reality', 'reality', 'tcp'],
    ['ws', 'tls', 'ws'],
    ['grpc', 'tls', 'grpc'],
  ])('a %s VLESS link carries host, port and the account user id', async (transport, security, type) => {
    const { client } = await signedInClient();
    const [node] = await client.listNodes('Netherlands');
    const generated = await client.generateConfig(node!.id, 'vless', transport);
    const { url, query } = linkParts(generated.config);
    expect(url.protocol).toBe('vless:');
    expect(url.username).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(url.hostname).toMatch(/^(127\.0\.0\.1|192\.0\.2\.\d+|198\.51\.100\.\d+|203\.0\.113\.\d+)$/);
    expect(Number(url.port)).toBeGreaterThan(0);
    expect([query.get('security'), query.get('type')]).toEqual([security, type]);
    expect(generated.node_name).toBe(node!.name);
    if (transport === 'reality') {
      expect(query.get('pbk')).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(Buffer.from(query.get('pbk')!, 'base64url').length).toBe(32);
      expect(query.get('sid')).toMatch(/^[0-9a-f]{0,16}$/);
    }
  });

  it('gives different accounts different user ids', async () => {
    const a = await signedInClient();
    const b = await signedInClient();
    const links = await Promise.all([a, b].map(({ client }) => client.generateConfig('de-fra-1', 'vless', 'reality')));
    expect(new URL(links[0]!.config).username).not.toBe(new URL(links[1]!.config).username);
  });

  it('gives WireGuard a configuration that is not a VLESS link', async () => {
    const { client } = await signedInClient();
    const generated = await client.generateConfig('jp-tyo-1', 'wireguard', 'udp');
    expect(generated.config).toContain('[Peer]');
    expect(generated.config).not.toContain('@');
    expect(generated.config.startsWith('vless://')).toBe(false);
  });

  it.each([
    [{ node_id: 'nowhere', protocol: 'vless', transport: 'reality' }, 404, 'Node not found'],
    [{ node_id: 'nl-ams-1', protocol: 'trojan', transport: '' }, 400, 'Unsupported protocol: trojan'],
    [{ node_id: 'nl-ams-1', protocol: 'vless', transport: 'quic' }, 400, 'Unsupported transport: quic'],
  ])('refuses %j', async (body, status, error) => {
    const { account } = await signedInClient();
    const answer = await send(
      `${service.baseURL}/api/v1/config/generate`,
      'POST',
      { 'Content-Type': 'application/json', Authorization: `Bearer ${account.token}` },
      JSON.stringify(body),
    );
    expect([answer.status, JSON.parse(answer.body)]).toEqual([status, { error }]);
  });
});

describe('presets', () => {
  it('keeps each account its own presets; built-ins can be copied', async () => {
    const owner = await signedInClient();
    const other = await signedInClient();
    const builtins = await owner.client.listBuiltinPresets();
    expect(builtins.map((p) => p.name)).toContain('Full tunnel');
    await owner.client.createPreset('Work', 'split', [], 'direct');
    await owner.client.copyPreset(builtins[0]!.id);
    const mine = await owner.client.listUserPresets();
    expect(mine.map((p) => p.name)).toEqual(['Work', `${builtins[0]!.name} (copy)`]);
    expect(await other.client.listUserPresets()).toEqual([]);
    await expect(other.client.deletePreset(mine[0]!.id)).rejects.toHaveProperty('message', 'Preset not found');
    await owner.client.deletePreset(mine[0]!.id);
    expect((await owner.client.listUserPresets()).map((p) => p.id)).toEqual([mine[1]!.id]);
  });

  it.each([
    [['', 'split', [], 'direct'], 'Missing field: name'],
    [['X', 'everything', [], 'direct'], 'Unknown mode: everything'],
    [['X', 'all', [], 'drop'], 'Unknown default action: drop'],
  ])('refuses createPreset(%j)', async (args, message) => {
    const { client } = await signedInClient();
    const [name, mode, rules, action] = args as [string, string, unknown[], string];
    await expect(client.createPreset(name, mode, rules, action)).rejects.toHaveProperty('message', message);
  });
});

describe('faults', () => {
  it('applies a fault the given number of times, to its path only', async () => {
    const client = new ApiClient(service.baseURL);
    await service.fault({ path: '/api/v1/nodes', status: 503, times: 1 });
    await expect(client.listCountries()).resolves.toContain('Japan');
    await expect(client.listNodes()).rejects.toHaveProperty('message', 'API error: 503');
    await expect(client.listNodes()).resolves.not.toEqual([]);
  });

  it('matches a path prefix and a method', async () => {
    const client = new ApiClient(service.baseURL);
    await service.fault({ path: '/api/v1/nodes*', method: 'GET', error: 'down' });
    await expect(client.listCountries()).rejects.toHaveProperty('message', 'down');
    await expect(client.listNodes('Japan')).rejects.toHaveProperty('message', 'down');
    await expect(client.listBuiltinPresets()).resolves.not.toEqual([]);
  });

  it('holds a stalled answer back while other requests are answered', async () => {
    const client = new ApiClient(service.baseURL);
    await service.fault({ path: '/api/v1/nodes', stallMs: 60_000, times: 1 });
    let settled = false;
    const stalled = client.listNodes().finally(() => (settled = true));
    await expect(client.listCountries()).resolves.toContain('Japan');
    await client.listBuiltinPresets();
    expect(settled).toBe(false);
    stalled.catch(() => undefined);
  });

  it('gives the normal answer after a stall that names no other answer', async () => {
    const client = new ApiClient(service.baseURL);
    await service.fault({ path: '/api/v1/nodes/countries', stallMs: 20, times: 1 });
    await expect(client.listCountries()).resolves.toContain('Iceland');
  });

  it.each([
    ['a fault without a path', { status: 500 }],
    ['a status out of range', { path: '/api/v1/nodes', status: 99 }],
    ['a negative stall', { path: '/api/v1/nodes', stallMs: -1 }],
  ])('refuses %s', async (_name, fault) => {
    await expect(service.fault(fault as never)).rejects.toThrow();
  });
});

describe('CORS and the control facility', () => {
  it.each([
    ['corvane://app', true],
    ['https://app.corvane.invalid', true],
    ['https://app.corvane.invalid.evil.example', false],
    ['http://app.corvane.invalid', false],
    ['http://127.0.0.1:5173', true],
    ['http://localhost:4000', true],
    ['http://127.0.0.1.evil.example:80', false],
    ['https://127.0.0.1:5173', false],
    ['http://example.com', false],
  ])('a preflight from %s is allowed: %s', async (origin, allowed) => {
    const answer = await send(`${service.baseURL}/api/v1/presets`, 'OPTIONS', {
      Origin: origin,
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'content-type,authorization',
    });
    expect(answer.headers['access-control-allow-origin']).toBe(allowed ? origin : undefined);
    if (allowed) {
      expect(answer.status).toBe(204);
      expect(answer.headers['access-control-allow-headers']).toBe('Content-Type, Authorization');
    }
  });

  it('echoes an allowed origin on answers, errors and faults included', async () => {
    await service.fault({ path: '/api/v1/nodes', html: true });
    for (const path of ['/api/v1/nodes/countries', '/api/v1/subscription', '/api/v1/nodes']) {
      const answer = await send(`${service.baseURL}${path}`, 'GET', { Origin: 'corvane://app' });
      expect(answer.headers['access-control-allow-origin']).toBe('corvane://app');
    }
  });

  it.each([
    ['from a web page', { Origin: 'http://127.0.0.1:5173', 'Content-Type': 'application/json' }, 403],
    ['as a form post', { 'Content-Type': 'text/plain' }, 415],
  ])('refuses control calls made %s', async (_name, headers, status) => {
    const answer = await send(`${service.baseURL}/__control/reset`, 'POST', headers, '{}');
    expect(answer.status).toBe(status);
  });
});

describe('process and TLS', () => {
  let child: StandIn;

  beforeAll(async () => {
    child = await startStandIn({ child: true, https: true });
  });

  afterAll(async () => {
    await child.stop();
  });

  it('serves HTTPS with a certificate for 127.0.0.1 that clients can pin', async () => {
    expect(child.baseURL).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
    const trusted = await send(`${child.baseURL}/api/v1/nodes/countries`, 'GET', {}, '', child.certPem!);
    expect(trusted.status).toBe(200);
    await expect(send(`${child.baseURL}/api/v1/nodes/countries`, 'GET', {})).rejects.toThrow(/self[- ]signed/i);
  });

  it('is driven by the same control calls as a child process', async () => {
    await child.fault({ path: '/api/v1/nodes/countries', status: 418, error: 'teapot' });
    const answer = await send(`${child.baseURL}/api/v1/nodes/countries`, 'GET', {}, '', child.certPem!);
    expect([answer.status, JSON.parse(answer.body)]).toEqual([418, { error: 'teapot' }]);
  });
});
