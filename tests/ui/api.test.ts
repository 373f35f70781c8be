// @vitest-environment node
// The service client against a running stand-in service over real HTTP.
import { beforeEach, describe, expect, it } from 'vitest';
import { ApiClient, ApiError } from '../../ui/api';
import { startStandIn } from './service-harness';
import { useStandIn } from './standin-hooks';

const service = useStandIn();
let client: ApiClient;

beforeEach(() => {
  client = new ApiClient(service.baseURL);
});

function header(entry: { headers: [string, string][] }, name: string): string | undefined {
  return entry.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
}

function parseFailure(text: string): string {
  try {
    JSON.parse(text);
  } catch (err) {
    return (err as Error).message;
  }
  throw new Error(`${JSON.stringify(text)} parses`);
}

describe('answer envelope', () => {
  it.each([
    ['a data object', { data: { token: 't' } }, { token: 't' }],
    ['a data list', { data: ['Japan'] }, ['Japan']],
    ['data null', { data: null }, undefined],
    ['no data member', { note: 'x' }, undefined],
    ['a body that is not an object', [1, 2], undefined],
  ])('a 200 answer with %s completes with its data', async (_name, body, expected) => {
    await service.fault({ path: '/api/v1/nodes/countries', json: body });
    await expect(client.listCountries()).resolves.toEqual(expected);
  });

  it('reads the data of the real service', async () => {
    const countries = await client.listCountries();
    expect(countries).toContain('United Kingdom');
    const nodes = await client.listNodes('Germany');
    expect(nodes.length).toBeGreaterThanOrEqual(2);
    expect(nodes.every((n) => n.country === 'Germany')).toBe(true);
  });
});

describe('failures', () => {
  const html = '<!DOCTYPE html><html><body>Bad gateway</body></html>';
  it.each([
    ['404 with an empty object', { status: 404 }, 'API error: 404'],
    ['404 with an error text', { status: 404, error: 'Preset not found' }, 'Preset not found'],
    ['500 with an empty error text', { status: 500, error: '' }, 'API error: 500'],
    ['502 with an error that is not text', { status: 502, json: { error: 42 } }, 'API error: 502'],
    ['401 with the service text', { status: 401, error: 'Invalid or expired token' }, 'Invalid or expired token'],
    ['300, outside the success range', { status: 300, json: { data: 'x' } }, 'API error: 300'],
  ])('%s', async (_name, fault, message) => {
    await service.fault({ path: '/api/v1/subscription', ...fault });
    const failure = client.getSubscription();
    await expect(failure).rejects.toBeInstanceOf(ApiError);
    await expect(failure).rejects.toHaveProperty('message', message);
  });

  it.each([
    ['an HTML error page', { status: 502, html }, html],
    ['an HTML page with status 200', { status: 200, html }, html],
    ['an empty 204', { empty: true }, ''],
  ])('%s fails with the JSON reader text', async (_name, fault, body) => {
    await service.fault({ path: '/api/v1/nodes', ...fault });
    await expect(client.listNodes()).rejects.toHaveProperty('message', parseFailure(body));
  });

  it('an unreachable service fails with the network layer text', async () => {
    const gone = await startStandIn();
    await gone.stop();
    const direct = await fetch(`${gone.baseURL}/api/v1/nodes`).catch((err: Error) => err);
    expect(direct).toBeInstanceOf(Error);
    const failure = new ApiClient(gone.baseURL).listNodes();
    await expect(failure).rejects.toHaveProperty('message', (direct as Error).message);
    await expect(failure).rejects.not.toBeInstanceOf(ApiError);
  });

  it('a dropped connection fails with the network layer text', async () => {
    await service.fault({ path: '/api/v1/nodes', close: true });
    const direct = await fetch(`${service.baseURL}/api/v1/nodes`).catch((err: Error) => err);
    expect(direct).toBeInstanceOf(Error);
    await expect(client.listNodes()).rejects.toHaveProperty('message', (direct as Error).message);
  });

  it('a rejected token stays in place', async () => {
    client.setToken('stale');
    await expect(client.getSubscription()).rejects.toHaveProperty('message', 'Invalid or expired token');
    expect(client.getToken()).toBe('stale');
  });
});

describe('headers', () => {
  it('send the content type on every request and no Authorization without a token', async () => {
    await client.listNodes();
    await client.deletePreset('x').catch(() => undefined);
    for (const entry of await service.requests()) {
      expect(header(entry, 'content-type')).toBe('application/json');
      expect(header(entry, 'authorization')).toBeUndefined();
      expect(header(entry, 'cookie')).toBeUndefined();
    }
  });

  it('carry the bearer token once set, and none after it is removed', async () => {
    client.setToken('abc123');
    await client.listNodes();
    expect(header(await service.lastRequest(), 'authorization')).toBe('Bearer abc123');
    client.setToken(null);
    await client.listNodes();
    expect(header(await service.lastRequest(), 'authorization')).toBeUndefined();
  });

  it('let extra headers replace the content type but never the token', async () => {
    client.setToken('mine');
    await client.request('/api/v1/nodes', {
      headers: { 'content-type': 'text/plain', Authorization: 'Bearer theirs', 'X-Trace': '1' },
    });
    const seen = await service.lastRequest();
    expect(header(seen, 'content-type')).toBe('text/plain');
    expect(header(seen, 'authorization')).toBe('Bearer mine');
    expect(header(seen, 'x-trace')).toBe('1');
    const ours = ['content-type', 'x-trace', 'authorization'];
    const wireOrder = seen.headers.map(([n]) => n.toLowerCase()).filter((n) => ours.includes(n));
    expect(wireOrder).toEqual(ours);
  });
});

describe('requests', () => {
  const awkward = 'Bosnia & Herz=go+vina 100%/x';
  it.each([
    ['no country', undefined, '/api/v1/nodes'],
    ['an empty country', '', '/api/v1/nodes'],
    ['United Kingdom', 'United Kingdom', '/api/v1/nodes?country=United%20Kingdom'],
    ['a name with & = + % /', awkward, '/api/v1/nodes?country=Bosnia%20%26%20Herz%3Dgo%2Bvina%20100%25%2Fx'],
  ])('listNodes with %s', async (_name, country, url) => {
    await client.listNodes(country);
    const seen = await service.lastRequest();
    expect(seen.url).toBe(url);
    const params = new URL(seen.url, 'http://x').searchParams;
    expect([...params.keys()]).toEqual(country ? ['country'] : []);
    if (country) expect(params.get('country')).toBe(country);
  });

  it.each([
    [[], '/api/v1/nodes/best'],
    [['United Kingdom', 'vless'], '/api/v1/nodes/best?country=United+Kingdom&protocol=vless'],
    [['', 'wireguard'], '/api/v1/nodes/best?protocol=wireguard'],
    [['A&B'], '/api/v1/nodes/best?country=A%26B'],
  ])('getBestNode(%j)', async (args, url) => {
    await client.getBestNode(...(args as [string?, string?]));
    expect((await service.lastRequest()).url).toBe(url);
  });

  it.each([
    ['deletePreset', (c: ApiClient) => c.deletePreset('a/../b?c'), 'DELETE', '/api/v1/presets/a%2F..%2Fb%3Fc'],
    ['copyPreset', (c: ApiClient) => c.copyPreset('a/../b?c'), 'POST', '/api/v1/presets/a%2F..%2Fb%3Fc/copy'],
  ])('%s keeps the id inside one path segment', async (_name, call, method, url) => {
    await call(client).catch(() => undefined);
    const seen = await service.lastRequest();
    expect([seen.method, seen.url, seen.body]).toEqual([method, url, '']);
  });

  it.each([
    ['register', (c: ApiClient) => c.register(), 'POST', '/api/v1/auth/register', ''],
    ['login', (c: ApiClient) => c.login(' 42 '), 'POST', '/api/v1/auth/login', '{"account_number":" 42 "}'],
    ['getMe', (c: ApiClient) => c.getMe(), 'GET', '/api/v1/auth/me', ''],
    [
      'generateConfig without a transport',
      (c: ApiClient) => c.generateConfig('nl-1', 'vless'),
      'POST',
      '/api/v1/config/generate',
      '{"node_id":"nl-1","protocol":"vless","transport":""}',
    ],
    [
      'generateConfig with a transport',
      (c: ApiClient) => c.generateConfig('nl-1', 'wireguard', 'udp'),
      'POST',
      '/api/v1/config/generate',
      '{"node_id":"nl-1","protocol":"wireguard","transport":"udp"}',
    ],
    ['getSubscriptionURL', (c: ApiClient) => c.getSubscriptionURL(), 'GET', '/api/v1/config/subscription-url', ''],
    ['listBuiltinPresets', (c: ApiClient) => c.listBuiltinPresets(), 'GET', '/api/v1/presets/builtins', ''],
    ['listUserPresets', (c: ApiClient) => c.listUserPresets(), 'GET', '/api/v1/presets', ''],
    [
      'createPreset',
      (c: ApiClient) => c.createPreset('Work', 'split', [{ domain: 'example.com' }], 'direct'),
      'POST',
      '/api/v1/presets',
      '{"name":"Work","mode":"split","rules":[{"domain":"example.com"}],"default_action":"direct"}',
    ],
    ['getSubscription', (c: ApiClient) => c.getSubscription(), 'GET', '/api/v1/subscription', ''],
    ['listCurrencies', (c: ApiClient) => c.listCurrencies(), 'GET', '/api/v1/payment/currencies', ''],
    [
      'createInvoice',
      (c: ApiClient) => c.createInvoice('month', 'USDT', 'TRC20'),
      'POST',
      '/api/v1/payment/invoice',
      '{"plan":"month","currency":"USDT","network":"TRC20"}',
    ],
  ])('%s', async (_name, call, method, url, body) => {
    await call(client).catch(() => undefined);
    const seen = await service.lastRequest();
    expect([seen.method, seen.url, seen.body]).toEqual([method, url, body]);
  });
});

describe('tokens', () => {
  it('login takes the token it receives; register leaves the token alone', async () => {
    const created = await client.register();
    expect(created.account_number).toMatch(/^\d{16}$/);
    expect(client.getToken()).toBeNull();

    const signedIn = await client.login(created.account_number);
    expect(signedIn.token).toMatch(/^[0-9a-f]{64}$/);
    expect(client.getToken()).toBe(signedIn.token);
    await expect(client.getSubscription()).resolves.toHaveProperty('is_active');
    expect(header(await service.lastRequest(), 'authorization')).toBe(`Bearer ${signedIn.token}`);
  });

  it.each([
    ['an unknown account', undefined, 'Invalid account number'],
    ['a success without data', { json: {} }, 'Sign-in answer carries no token'],
    ['data without a token', { json: { data: { account_number: '1' } } }, 'Sign-in answer carries no token'],
  ])('a failed login (%s) keeps the earlier token', async (_name, fault, message) => {
    if (fault) await service.fault({ path: '/api/v1/auth/login', ...fault });
    client.setToken('earlier');
    await expect(client.login('0000000000000000')).rejects.toHaveProperty('message', message);
    expect(client.getToken()).toBe('earlier');
  });
});
