import { cleanup, render } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_SERVERS } from '../../ui/connect';
import { currentPath, navigate } from '../../ui/router';
import { appStore, defaultSettings } from '../../ui/store';
import { installTrayActions, requestReconnect, TRAY_EVENT } from '../../ui/tray-actions';
import { Dashboard } from '../../ui/views/dashboard';
import { installHost, link, makeDeps, nodes, scriptedService, settle } from './connect-fixtures';

const disconnectedStatus = { state: 'disconnected', server: null, protocol: null, ip: null, uptime_secs: null };
const realityOnly = () => scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } });

function host(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const installed = installHost({
    vpn_status: () => disconnectedStatus,
    vpn_connect: () => 'Connected to NL-01',
    vpn_disconnect: () => 'Disconnected',
    ...extra,
  });
  const showWindow = vi.fn();
  window.corvane!.showWindow = showWindow;
  return { ...installed, showWindow };
}

// The tunnel's own commands; the dashboard's measurements (vpn_ping, vpn_traffic) run beside them.
const commands = (invoke: ReturnType<typeof host>['invoke']) =>
  invoke.mock.calls.map(([command]) => command).filter((c) => c !== 'vpn_ping' && c !== 'vpn_traffic');

async function tray(action: string) {
  await act(async () => {
    window.dispatchEvent(new CustomEvent(TRAY_EVENT, { detail: action }));
    await settle();
  });
}

function showDashboard(service: ReturnType<typeof scriptedService>) {
  const { deps, log } = makeDeps(service, appStore);
  render(<Dashboard deps={deps} />);
  return log;
}

let uninstall: () => void = () => {};

beforeEach(() => {
  appStore.setConnected(false);
  appStore.setCurrentServer(null);
  appStore.setCurrentProtocol(null);
  appStore.setLoggedIn(true);
  appStore.setPickedCountry(null);
  appStore.setTunnel(null);
  appStore.updateSettings({ ...defaultSettings });
  navigate('/');
  uninstall = installTrayActions();
});

afterEach(() => {
  uninstall();
  cleanup();
  delete window.corvane;
});

describe('tray Connect', () => {
  it('connects the first node through the transport fallbacks, as the dashboard button does', async () => {
    const { invoke, showWindow } = host();
    const service = scriptedService({ ws: { config: link('ws'), node_name: 'NL-01' } });
    showDashboard(service);
    await act(settle);
    await tray('connect');
    // Reality is refused by the service, WebSocket goes through.
    expect(service.generateConfig.mock.calls.map((c) => [c[0], c[2]])).toEqual([['n1', 'reality'], ['n1', 'ws']]);
    expect(commands(invoke)).toEqual(['vpn_status', 'vpn_connect']);
    expect(appStore.connected.value).toBe(true);
    expect(appStore.currentServer.value).toBe('NL-01');
    expect(showWindow).not.toHaveBeenCalled();
  });

  it('waits for the node list of a dashboard that has just been shown', async () => {
    const { invoke } = host();
    let release: (value: typeof nodes) => void = () => {};
    const service = realityOnly();
    service.listNodes.mockImplementation(() => new Promise((r) => (release = r)));
    showDashboard(service);
    await tray('connect');
    expect(commands(invoke)).not.toContain('vpn_connect');
    await act(async () => {
      release(nodes);
      await settle();
    });
    expect(commands(invoke).filter((c) => c === 'vpn_connect')).toHaveLength(1);
    expect(appStore.connected.value).toBe(true);
  });

  it('goes to the dashboard from another view and connects once its list is there', async () => {
    const { invoke } = host();
    navigate('/settings');
    await tray('connect');
    expect(currentPath.value).toBe('/');
    expect(commands(invoke)).not.toContain('vpn_connect');
    // What the shell does on the route change.
    showDashboard(realityOnly());
    await act(settle);
    expect(commands(invoke).filter((c) => c === 'vpn_connect')).toHaveLength(1);
    expect(appStore.connected.value).toBe(true);
  });

  it('adds nothing while an auto-connect, an earlier request or a tunnel is under way', async () => {
    let release: () => void = () => {};
    const { invoke } = host({ vpn_connect: () => new Promise<string>((r) => (release = () => r('Connected to NL-01'))) });
    appStore.updateSettings({ autoConnect: true });
    showDashboard(realityOnly());
    await tray('connect');
    await tray('connect');
    expect(commands(invoke).filter((c) => c === 'vpn_connect')).toHaveLength(1);
    await act(async () => {
      release();
      await settle();
    });
    await tray('connect');
    expect(commands(invoke).filter((c) => c === 'vpn_connect')).toHaveLength(1);
  });

  it('tells that there are no servers when the service has none', async () => {
    const { invoke } = host();
    showDashboard(scriptedService({}, []));
    await act(settle);
    await tray('connect');
    expect(commands(invoke)).not.toContain('vpn_connect');
    expect(document.querySelector('[role="status"]')!.textContent).toBe(NO_SERVERS);
  });

  it('shows the window at the sign-in view when no one is signed in', async () => {
    const { invoke, showWindow } = host();
    appStore.setLoggedIn(false);
    navigate('/settings');
    await tray('connect');
    expect(currentPath.value).toBe('/login');
    expect(showWindow).toHaveBeenCalledTimes(1);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('tray Disconnect', () => {
  it('disconnects through the shown dashboard, which then reads Unprotected', async () => {
    const { invoke } = host({ vpn_status: () => ({ state: 'connected', server: 'NL-01', protocol: 'Reality' }) });
    appStore.setConnected(true);
    showDashboard(realityOnly());
    await act(settle);
    await tray('disconnect');
    expect(commands(invoke)).toContain('vpn_disconnect');
    expect(appStore.connected.value).toBe(false);
    expect(document.querySelector('[role="status"]')!.textContent).toBe('Unprotected');
  });

  it('disconnects with no dashboard shown and leaves the store disconnected', async () => {
    const { invoke } = host();
    appStore.setConnected(true);
    appStore.setCurrentServer('NL-01');
    navigate('/settings');
    await tray('disconnect');
    expect(commands(invoke)).toEqual(['vpn_disconnect']);
    expect(appStore.connected.value).toBe(false);
    expect(appStore.currentServer.value).toBeNull();
    expect(currentPath.value).toBe('/settings');
  });

  it('cancels a Connect still waiting for the dashboard', async () => {
    const { invoke } = host();
    navigate('/settings');
    await tray('connect');
    await tray('disconnect');
    showDashboard(realityOnly());
    await act(settle);
    expect(commands(invoke)).not.toContain('vpn_connect');
  });
});

describe('a reconnect for a changed location or preset', () => {
  const twoCountries = [
    { id: 'n1', name: 'NL-01', country: 'Netherlands', city: 'Amsterdam' },
    { id: 'n2', name: 'DE-01', country: 'Germany', city: 'Frankfurt' },
  ];

  it('asked from another view: the next dashboard disconnects and connects to the new pick', async () => {
    let up = true;
    const { invoke } = host({
      vpn_status: () => (up ? { state: 'connected', server: 'NL-01', protocol: 'Reality' } : disconnectedStatus),
      vpn_disconnect: () => ((up = false), 'Disconnected'),
      vpn_connect: () => ((up = true), 'Connected to DE-01'),
    });
    appStore.setConnected(true);
    navigate('/servers');
    appStore.setPickedCountry('Germany');
    requestReconnect();
    expect(commands(invoke)).toEqual([]);
    navigate('/');
    const service = scriptedService({ reality: { config: link('reality') } }, twoCountries);
    showDashboard(service);
    await act(settle);
    expect(commands(invoke)).toEqual(['vpn_status', 'vpn_disconnect', 'vpn_connect']);
    expect(service.generateConfig.mock.calls[0][0]).toBe('n2');
    expect([appStore.connected.value, appStore.currentServer.value]).toEqual([true, 'DE-01']);
  });

  it('asks nothing of an idle tunnel: the next Connect takes the pick', async () => {
    const { invoke } = host();
    requestReconnect();
    showDashboard(realityOnly());
    await act(settle);
    expect(commands(invoke)).toEqual(['vpn_status']);
  });
});

it('ignores anything but the two requests', async () => {
  const { invoke, showWindow } = host();
  showDashboard(realityOnly());
  await act(settle);
  for (const detail of ['Connect', 'quit', '', null, { action: 'connect' }]) {
    await act(async () => {
      window.dispatchEvent(new CustomEvent(TRAY_EVENT, { detail }));
      await settle();
    });
  }
  expect(commands(invoke)).toEqual(['vpn_status']);
  expect(showWindow).not.toHaveBeenCalled();
});
