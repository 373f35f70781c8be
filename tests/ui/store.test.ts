import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TunnelSnapshot } from '../../ui/bridge';
import { installFakeHost, removeFakeHost } from './fake-host';

// The store reads the persisted keys when its module loads, so each case loads it afresh.
async function loadStore(initial: Record<string, string> = {}, tunnel: TunnelSnapshot | null = null) {
  const host = installFakeHost(initial, tunnel);
  vi.resetModules();
  const store = await import('../../ui/store');
  const { api } = await import('../../ui/api');
  return { host, api, ...store };
}

const defaults = {
  theme: 'system',
  killSwitch: true,
  alwaysRequire: false,
  autoConnect: false,
  protocol: 'auto',
  dns: '1.1.1.1',
  customDns: '',
  launchOnStartup: false,
  language: 'en',
  notifications: true,
};

afterEach(removeFakeHost);

describe('start-up state', () => {
  it('with nothing stored is signed out with the default settings', async () => {
    const { appStore, api } = await loadStore();
    expect(appStore.isLoggedIn.value).toBe(false);
    expect(appStore.accountNumber.value).toBeNull();
    expect(appStore.connected.value).toBe(false);
    expect(appStore.currentServer.value).toBeNull();
    expect(appStore.settings.value).toEqual(defaults);
    expect(api.getToken()).toBeNull();
  });

  it('with a stored token is signed in and hands the token to the client', async () => {
    const { appStore, api } = await loadStore({ vpn_token: 'tok-1', vpn_account: '1234', vpn_last_server: 'NL-01' });
    expect(appStore.isLoggedIn.value).toBe(true);
    expect(appStore.accountNumber.value).toBe('1234');
    expect(api.getToken()).toBe('tok-1');
    // The last server is for auto-connect only; the display starts empty.
    expect(appStore.currentServer.value).toBeNull();
  });

  it('an empty stored token counts as signed out', async () => {
    const { appStore, api } = await loadStore({ vpn_token: '' });
    expect(appStore.isLoggedIn.value).toBe(false);
    expect(api.getToken()).toBeNull();
  });
});

describe('a page made while a tunnel runs', () => {
  it.each<[string, TunnelSnapshot | null, { connected: boolean; server: string | null; protocol: string | null }]>([
    [
      'connected: shown up from the start, with its server and protocol',
      { state: 'connected', server: 'NL-01', protocol: 'VLESS' },
      { connected: true, server: 'NL-01', protocol: 'VLESS' },
    ],
    [
      'connected, names missing or not text',
      { state: 'connected', server: 5, protocol: '' },
      { connected: true, server: null, protocol: null },
    ],
    ['still connecting: not up yet', { state: 'connecting', server: 'NL-01', protocol: 'VLESS' }, { connected: false, server: null, protocol: null }],
    ['disconnected', { state: 'disconnected', server: null, protocol: null }, { connected: false, server: null, protocol: null }],
    ['a host that tells nothing', null, { connected: false, server: null, protocol: null }],
  ])('%s', async (_, tunnel, expected) => {
    const { appStore } = await loadStore({ vpn_token: 'tok-1' }, tunnel);
    expect({
      connected: appStore.connected.value,
      server: appStore.currentServer.value,
      protocol: appStore.currentProtocol.value,
    }).toEqual(expected);
  });

  it.each<[string, TunnelSnapshot | null, unknown]>([
    [
      'a block a crashed run left',
      { state: 'blocked', cause: 'leftover', kill_switch_engaged: true } as TunnelSnapshot,
      { state: 'blocked', server: null, protocol: null, cause: 'leftover', killSwitchEngaged: true },
    ],
    [
      'reconnecting, with its attempt',
      { state: 'reconnecting', server: 'NL-01', protocol: 'VLESS', attempt: 2 } as TunnelSnapshot,
      { state: 'reconnecting', server: 'NL-01', protocol: 'VLESS', attempt: 2, killSwitchEngaged: false },
    ],
    ['a state the page does not know', { state: 'sleeping' }, null],
    ['a host that tells nothing', null, null],
  ])('knows the tunnel record from the start: %s', async (_, tunnel, expected) => {
    const { appStore } = await loadStore({ vpn_token: 'tok-1' }, tunnel);
    expect(appStore.tunnel.value).toEqual(expected);
  });

  it('does not write the running server as the last one chosen', async () => {
    const { host } = await loadStore({ vpn_last_server: 'DE-02' }, { state: 'connected', server: 'NL-01', protocol: 'VLESS' });
    expect(host.data.get('vpn_last_server')).toBe('DE-02');
  });
});

describe('loadSettings', () => {
  it.each([
    ['partial record', '{"theme":"light"}', { ...defaults, theme: 'light' }],
    ['extra members kept', '{"language":"tr","future":[1,2]}', { ...defaults, language: 'tr', future: [1, 2] }],
    ['out-of-range values kept', '{"protocol":"quic","theme":7}', { ...defaults, protocol: 'quic', theme: 7 }],
    ['not JSON', '{theme: light', defaults],
    ['JSON null', 'null', defaults],
    ['JSON number', '42', defaults],
    ['JSON string', '"dark"', defaults],
    ['JSON array', '["light"]', defaults],
    ['empty text', '', defaults],
  ])('%s', async (_name, stored, expected) => {
    const { loadSettings, host } = await loadStore({ vpn_settings: stored });
    expect(loadSettings()).toEqual(expected);
    // Unreadable text is not rewritten by reading it.
    expect(host.data.get('vpn_settings')).toBe(stored);
  });

  it('gives a fresh copy each time, never the shared defaults', async () => {
    const { loadSettings, defaultSettings } = await loadStore();
    const settings = loadSettings();
    settings.theme = 'light';
    expect(defaultSettings.theme).toBe('system');
    expect(loadSettings().theme).toBe('system');
  });
});

describe('updateSettings', () => {
  it('changes only the given member and persists the whole record in order', async () => {
    const { appStore, host } = await loadStore({ vpn_settings: '{"theme":"light","extra":true}' });
    appStore.updateSettings({ language: 'tr' });
    expect(appStore.settings.value).toEqual({ ...defaults, theme: 'light', language: 'tr', extra: true });
    expect(host.data.get('vpn_settings')).toBe(
      '{"theme":"light","killSwitch":true,"alwaysRequire":false,"autoConnect":false,"protocol":"auto","dns":"1.1.1.1",' +
        '"customDns":"","launchOnStartup":false,"language":"tr","notifications":true,"extra":true}',
    );
  });

  it('still changes the settings in memory when the write fails', async () => {
    const { appStore, host } = await loadStore({ vpn_settings: 'garbage' });
    host.failWrites.add('vpn_settings');
    expect(() => appStore.updateSettings({ theme: 'light' })).not.toThrow();
    expect(appStore.settings.value.theme).toBe('light');
    expect(host.data.get('vpn_settings')).toBe('garbage');
  });
});

describe('field operations', () => {
  it('persist the account number and last server only when non-empty', async () => {
    const { appStore, host } = await loadStore({ vpn_account: 'old', vpn_last_server: 'DE-01' });
    appStore.setAccountNumber('');
    appStore.setCurrentServer(null);
    expect(appStore.accountNumber.value).toBe('');
    expect(appStore.currentServer.value).toBeNull();
    expect(host.data.get('vpn_account')).toBe('old');
    expect(host.data.get('vpn_last_server')).toBe('DE-01');

    appStore.setAccountNumber('5555');
    appStore.setCurrentServer('Sweden');
    expect(host.data.get('vpn_account')).toBe('5555');
    expect(host.data.get('vpn_last_server')).toBe('Sweden');
  });

  it('leave the connection fields unpersisted', async () => {
    const { appStore, host } = await loadStore();
    appStore.setConnected(true);
    appStore.setCurrentProtocol('Reality');
    appStore.setLoggedIn(true);
    expect([appStore.connected.value, appStore.currentProtocol.value]).toEqual([true, 'Reality']);
    expect([...host.data.keys()]).toEqual([]);
  });
});

describe('session', () => {
  it('sign-out keeps the last server, the settings and the in-memory fields', async () => {
    const { appStore, api, host, setSessionToken, clearSession } = await loadStore();
    setSessionToken('tok-a');
    appStore.setAccountNumber('1111');
    appStore.setLoggedIn(true);
    appStore.setCurrentServer('NL-01');
    appStore.setConnected(true);
    appStore.updateSettings({ theme: 'light' });
    expect(api.getToken()).toBe('tok-a');
    expect(host.data.get('vpn_token')).toBe('tok-a');

    clearSession();
    appStore.setLoggedIn(false);
    expect(api.getToken()).toBeNull();
    expect(host.data.has('vpn_token')).toBe(false);
    expect(host.data.has('vpn_account')).toBe(false);
    expect(host.data.get('vpn_last_server')).toBe('NL-01');
    expect(appStore.accountNumber.value).toBe('1111');
    expect(appStore.connected.value).toBe(true);

    setSessionToken('tok-b');
    appStore.setAccountNumber('2222');
    expect(host.data.get('vpn_last_server')).toBe('NL-01');
    expect(appStore.settings.value.theme).toBe('light');
    expect(JSON.parse(host.data.get('vpn_settings') ?? '{}').theme).toBe('light');
  });
});

describe('the blocked cause', () => {
  it.each([
    ['failed', 'failed'],
    ['leftover', 'held'],
    ['always', 'always'],
    [undefined, 'failed'],
  ])('a block with cause %j reads as %j', async (cause, expected) => {
    const { blockedFrom } = await loadStore();
    expect(blockedFrom({ state: 'blocked', server: null, protocol: null, cause, killSwitchEngaged: true })).toBe(expected);
    expect(blockedFrom({ state: 'disconnected', server: null, protocol: null, cause, killSwitchEngaged: false })).toBeNull();
  });

  it('takes "Always require VPN" as on when the back end blocks for it, and stores that', async () => {
    const { appStore, host } = await loadStore({ vpn_settings: '{"alwaysRequire":false}' });
    appStore.setTunnel({ state: 'blocked', server: null, protocol: null, cause: 'leftover', killSwitchEngaged: true });
    expect(appStore.settings.value.alwaysRequire).toBe(false);
    appStore.setTunnel({ state: 'blocked', server: null, protocol: null, cause: 'always', killSwitchEngaged: true });
    expect(appStore.settings.value.alwaysRequire).toBe(true);
    expect(JSON.parse(host.data.get('vpn_settings')!).alwaysRequire).toBe(true);
    expect(host.invocations).toEqual([]);
  });
});
