import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_FAILED, NO_SERVERS } from '../../ui/connect';
import { appStore, defaultSettings } from '../../ui/store';
import { readTunnelStatus } from '../../ui/tunnel-status';
import { currentPath } from '../../ui/router';
import { Dashboard } from '../../ui/views/dashboard';
import { tunnelTarget } from '../../ui/views/dashboard-figures';
import { installHost, link, makeDeps, scriptedService, settle } from './connect-fixtures';

const disconnectedStatus = { state: 'disconnected', server: null, protocol: null, ip: null, uptime_secs: null };

function resetStore() {
  tunnelTarget.value = null;
  appStore.setConnected(false);
  appStore.setCurrentServer(null);
  appStore.setCurrentProtocol(null);
  appStore.setLoggedIn(true);
  appStore.setPickedCountry(null);
  appStore.setChosenPreset(null);
  appStore.setTunnel(null);
  appStore.updateSettings({ ...defaultSettings });
}

/** The tunnel interface's counters as the test host reports them. */
const counters = { rx_bytes: 0, tx_bytes: 0 };
/** Answers every ping target with the address it was given and a fixed figure. */
const pingAnswer = (args: Record<string, unknown>) =>
  (args.targets as Array<{ host: string; port: number }>).map((t) => ({ ...t, address: t.host, ms: 23 }));

async function show(service: ReturnType<typeof scriptedService>, extraHandlers = {}) {
  const host = installHost({
    vpn_status: () => disconnectedStatus,
    vpn_connect: () => 'Connected to NL-01',
    vpn_disconnect: () => 'Disconnected',
    vpn_ping: pingAnswer,
    vpn_traffic: () => ({ interface: 'Corvane', ...counters }),
    ...extraHandlers,
  });
  const { deps, log } = makeDeps(service, appStore);
  const view = render(<Dashboard deps={deps} />);
  await act(settle);
  return { host, log, view };
}

const statusLine = () => screen.getByRole('status');
/** The main button, checked to read `text`. */
function mainButton(text: string): HTMLButtonElement {
  const button = document.querySelector<HTMLButtonElement>('.main-action')!;
  expect(button.textContent).toBe(text);
  return button;
}
const powerButton = () => document.querySelector<HTMLButtonElement>('.power-btn')!;
const metaRow = () => document.querySelector('.meta-row')!.textContent;

beforeEach(resetStore);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.corvane;
});

describe('DashboardView', () => {
  it('shows the not-connected look', async () => {
    appStore.setCurrentServer('Germany');
    appStore.setCurrentProtocol('Reality');
    await show(scriptedService({}));
    expect(statusLine().textContent).toBe('Unprotected');
    expect(document.querySelector('.server-name')!.textContent).toBe('Germany');
    expect(metaRow()).toBe('00:00----');
    expect(document.querySelector('.ip-badge')!.textContent).toBe('IP exposed');
    expect(document.querySelector('.ip-dot')!.classList.contains('disconnected')).toBe(true);
    expect(document.querySelector('.speed-row')).toBeNull();
    expect(screen.getByText('Choose location')).toBeTruthy();
    expect(mainButton('Connect').className).toContain('btn-primary');
    expect(screen.getByText('All traffic through the tunnel')).toBeTruthy();
    expect(document.querySelectorAll('.disconnected')).toHaveLength(7);
  });

  it('disables Connect but not the power button while the service lists no servers', async () => {
    await show(scriptedService({}, []));
    expect(mainButton('Connect').disabled).toBe(true);
    expect(powerButton().disabled).toBe(false);
    fireEvent.click(powerButton());
    await act(settle);
    expect(statusLine().textContent).toBe(NO_SERVERS);
  });

  it('says the service is unreachable, never a fact about the account, and offers a retry', async () => {
    const service = scriptedService({}, new TypeError('Failed to fetch'));
    await show(service);
    fireEvent.click(powerButton());
    await act(settle);
    expect(statusLine().textContent).toBe(NO_SERVERS);
    expect(document.querySelector('.failure-reason')!.textContent).toBe(
      'Cannot reach the Corvane service. Check your internet connection and try again.',
    );
    service.listNodes.mockResolvedValue([{ id: 'n1', name: 'NL-01', country: 'Netherlands', city: 'Amsterdam' }]);
    fireEvent.click(mainButton('Try again'));
    await act(settle);
    expect(service.listNodes).toHaveBeenCalledTimes(2);
    expect(mainButton('Connect').disabled).toBe(false);
  });

  it('shows the progress in the status line and the button, both disabled, then the connected look', async () => {
    let release: () => void = () => {};
    const service = scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } });
    await show(service, { vpn_connect: () => new Promise<string>((r) => (release = () => r('Connected to NL-01'))) });

    fireEvent.click(mainButton('Connect'));
    await act(settle);
    expect(statusLine().textContent).toBe('Trying Reality...');
    // The walk may be stopped at any point.
    expect(mainButton('Cancel').disabled).toBe(false);
    expect(powerButton().disabled).toBe(true);
    // The kill switch (on by default) blocks from the start of a connect.
    expect(document.querySelector('.ip-badge')!.textContent).toBe('Traffic blocked');

    await act(async () => {
      release();
      await settle();
    });
    expect(statusLine().textContent).toBe('Protected');
    expect(document.querySelector('.server-name')!.textContent).toBe('NL-01');
    // Measured at once against the server the connect went to (the share link's address).
    expect(metaRow()).toBe('00:0023msReality');
    expect(document.querySelector('.ip-badge')!.textContent).toBe('198.51.100.7');
    const speed = document.querySelector<HTMLElement>('.speed-row')!;
    expect(within(speed).getByText('Download')).toBeTruthy();
    // One counter sample so far: no speed yet.
    expect(speed.textContent).toBe('Download-- MbpsUpload-- Mbps');
    expect(document.querySelectorAll('.connected')).toHaveLength(7);
    // Without a pick the card names the connected node's country.
    expect(screen.getByText('Netherlands', { selector: '.feature-card-sub' })).toBeTruthy();

    fireEvent.click(mainButton('Disconnect'));
    await act(settle);
    expect(statusLine().textContent).toBe('Unprotected');
    expect(mainButton('Connect').disabled).toBe(false);
  });

  it('keeps "Connection failed" in the status line after every transport failed', async () => {
    await show(scriptedService({}), { vpn_connect: () => Promise.reject('refused') });
    fireEvent.click(mainButton('Connect'));
    await act(settle);
    expect(statusLine().textContent).toBe(CONNECTION_FAILED);
    expect(mainButton('Connect').disabled).toBe(false);
  });

  it('reads "Choose location", "Not connected" and "VLESS" when connected without names', async () => {
    appStore.setConnected(true);
    await show(scriptedService({}), { vpn_status: () => ({ state: 'connected', server: null, protocol: null }) });
    expect(document.querySelector('.server-name')!.textContent).toBe('Not connected');
    // No made-up country: nothing is known of where the tunnel goes.
    expect(screen.getByText('Choose location', { selector: '.feature-card-sub' })).toBeTruthy();
    // Restored, not connected by this page: the server's address is not known, so nothing is measured.
    expect(metaRow()).toBe('00:00--VLESS');
    expect(document.querySelector('.ip-badge')!.textContent).toBe('--');
  });

  it.each([
    ['en', 'failed', 'Blocked — no internet', 'Traffic blocked', 'The connection failed.', ['Try again', 'Disconnect']],
    ['es', 'leftover', 'Bloqueado — sin internet', 'Tráfico bloqueado', 'Una conexión anterior terminó.', ['Reintentar', 'Desconectar']],
  ])('blocked (%s, %s): its own look and cause, never "IP exposed", and two ways out', async (language, cause, title, badge, causeText, actions) => {
    appStore.updateSettings({ language });
    const blocked = { ...disconnectedStatus, state: 'blocked', cause, kill_switch_engaged: true };
    let engaged = true;
    const { host } = await show(scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } }), {
      vpn_status: () => (engaged ? blocked : disconnectedStatus),
      vpn_disconnect: () => {
        engaged = false;
        // The back end announces the lifted block as it does every transition.
        queueMicrotask(() => appStore.setTunnel(readTunnelStatus(disconnectedStatus)!));
        return 'Disconnected';
      },
      vpn_connect: () => Promise.reject('sing-box exited during start-up: exit code 1'),
    });
    act(() => appStore.setTunnel(readTunnelStatus(blocked)!));
    expect(statusLine().textContent).toBe(title);
    expect(document.querySelector('.ip-badge')!.textContent).toBe(badge);
    expect(document.querySelector('.blocked-cause')!.textContent).toContain(causeText);
    expect(document.querySelector('.main-action')).toBeNull();
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.blocked-actions button')];
    expect(buttons.map((b) => b.textContent)).toEqual(actions);

    // Try again: the block holds through the attempt and after its failure.
    fireEvent.click(buttons[0]);
    await act(settle);
    expect(host.invoke.mock.calls.filter(([c]) => c === 'vpn_connect').length).toBeGreaterThan(0);
    expect(statusLine().textContent).toBe(title);

    fireEvent.click(document.querySelectorAll<HTMLButtonElement>('.blocked-actions button')[1]);
    await act(settle);
    expect(appStore.blocked.value).toBeNull();
    expect(document.querySelector('.blocked-panel')).toBeNull();
    expect(document.querySelector('.ip-badge')!.textContent).toBe(language === 'en' ? 'IP exposed' : 'IP expuesta');
  });

  const webView2Agent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0';
  it.each([
    ['en', 'linux', "Corvane's service is not running", 'Start it in a terminal:', 'sudo systemctl start corvane'],
    ['zh', 'linux', 'Corvane 后台服务未运行', '请在终端中启动它：', 'sudo systemctl start corvane'],
    ['en', 'windows', "Corvane's service is not running", 'Start “Corvane Service” in Services (services.msc)', null],
    ['es', 'windows', 'El servicio en segundo plano de Corvane no está en ejecución', 'Inicia «Corvane Service» en Servicios', null],
  ])('without the background service (%s, %s): says so and how to start it, until it is back', async (language, system, missing, hint, command) => {
    if (system === 'windows') vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(webView2Agent);
    appStore.updateSettings({ language });
    const gone = { ...disconnectedStatus, state: 'error', service_missing: true };
    const up = { ...disconnectedStatus, state: 'connected', server: 'NL-01', protocol: 'vless', uptime_secs: 0 };
    await show(scriptedService({}), { vpn_status: () => up });
    expect(appStore.connected.value).toBe(true);
    // The service goes away under a running tunnel: the page no longer says it is protected.
    act(() => appStore.setTunnel(readTunnelStatus(gone)!));
    expect(appStore.connected.value).toBe(false);
    expect(statusLine().textContent).not.toBe(language === 'en' ? 'Protected' : '已保护');
    const notice = document.querySelector('.service-missing')!;
    expect(notice.textContent).toContain(missing);
    expect(notice.textContent).toContain(hint);
    expect(notice.querySelector('code')?.textContent ?? null).toBe(command);
    act(() => appStore.setTunnel(readTunnelStatus(disconnectedStatus)!));
    expect(document.querySelector('.service-missing')).toBeNull();
  });

  it.each([
    ['en', 'linux', 'does not serve your user', 'sudo usermod -aG corvane $USER'],
    ['en', 'windows', 'local group Corvane', null],
    ['tr', 'linux', 'corvane', 'sudo usermod -aG corvane $USER'],
  ])('a user the service refuses (%s, %s) is told which group lets them in, not that it is missing', async (language, system, says, command) => {
    if (system === 'windows') vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(webView2Agent);
    appStore.updateSettings({ language });
    const refused = { ...disconnectedStatus, state: 'error', service_refused: true };
    await show(scriptedService({}), { vpn_status: () => refused });
    act(() => appStore.setTunnel(readTunnelStatus(refused)!));
    expect(document.querySelector('.service-missing')).toBeNull();
    const notice = document.querySelector('.service-refused')!;
    expect(notice.textContent).toContain(says);
    expect(notice.querySelector('code')?.textContent ?? null).toBe(command);
    expect(appStore.connected.value).toBe(false);
  });

  it('blocked for "Always require VPN": says why plainly and offers Connect, no Disconnect', async () => {
    const always = { ...disconnectedStatus, state: 'blocked', cause: 'always', kill_switch_engaged: true };
    const { host } = await show(scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } }), {
      vpn_status: () => always,
      vpn_connect: () => Promise.reject('sing-box exited during start-up: exit code 1'),
    });
    act(() => appStore.setTunnel(readTunnelStatus(always)!));
    expect(statusLine().textContent).toBe('Blocked — no internet');
    expect(document.querySelector('.ip-badge')!.textContent).toBe('Traffic blocked');
    expect(document.querySelector('.blocked-cause')!.textContent).toBe(
      'Always require VPN is on: nothing leaves this machine outside the tunnel.',
    );
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.blocked-actions button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Connect']);
    fireEvent.click(buttons[0]);
    await act(settle);
    expect(host.invoke.mock.calls.filter(([c]) => c === 'vpn_connect').length).toBeGreaterThan(0);
    expect(host.invoke.mock.calls.filter(([c]) => c === 'vpn_disconnect')).toEqual([]);
    expect(statusLine().textContent).toBe('Blocked — no internet');
  });

  it('never disables Disconnect, even while an attempt runs', async () => {
    appStore.updateSettings({ autoConnect: true });
    const service = scriptedService({});
    service.generateConfig.mockImplementation(() => new Promise(() => {}));
    await show(service);
    expect(powerButton().disabled).toBe(true);
    act(() => appStore.setConnected(true));
    expect(mainButton('Disconnect').disabled).toBe(false);
  });

  it('counts while connected and starts again at 00:00 when shown again', async () => {
    vi.useFakeTimers();
    appStore.setConnected(true);
    appStore.setCurrentProtocol('vless');
    const connectedStatus = () => ({ state: 'connected', server: 'NL-01', protocol: 'vless' });
    const { view } = await show(scriptedService({}), { vpn_status: connectedStatus });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(61_000);
    });
    expect(metaRow()).toBe('01:01--vless');
    view.unmount();
    await show(scriptedService({}), { vpn_status: connectedStatus });
    expect(metaRow()).toBe('00:00--vless');
  });

  it('shows speeds from the counters one tick apart and pings every ten seconds while shown', async () => {
    vi.useFakeTimers();
    counters.rx_bytes = 1_000;
    counters.tx_bytes = 0;
    const service = scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } });
    let up = false;
    const tunnel = {
      vpn_status: () => (up ? { state: 'connected', server: 'NL-01', protocol: 'Reality' } : disconnectedStatus),
      vpn_connect: () => ((up = true), 'Connected to NL-01'),
    };
    const { host, view } = await show(service, tunnel);
    fireEvent.click(mainButton('Connect'));
    await act(settle);
    const speed = () => document.querySelector('.speed-row')!.textContent;
    expect(speed()).toBe('Download-- MbpsUpload-- Mbps');

    counters.rx_bytes += 6_025_000; // 48.2 Mbit in one second
    counters.tx_bytes += 1_587_500; // 12.7 Mbit
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(speed()).toBe('Download48.2 MbpsUpload12.7 Mbps');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(speed()).toBe('Download0.0 MbpsUpload0.0 Mbps');

    const pings = () => host.invoke.mock.calls.filter(([c]) => c === 'vpn_ping');
    expect(pings()).toHaveLength(1);
    expect(pings()[0][1]).toEqual({ targets: [{ host: '198.51.100.7', port: 443 }], timeout_ms: 2000 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(8000);
    });
    expect(pings()).toHaveLength(2);

    // Shown again: measured at once against the remembered server, and not at all once left.
    view.unmount();
    const again = await show(service, tunnel);
    expect(metaRow()).toBe('00:0023msReality');
    again.view.unmount();
    const before = again.host.invoke.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(again.host.invoke.mock.calls.length).toBe(before);
  });

  it('shows "--" for the speeds when the tunnel interface is missing', async () => {
    vi.useFakeTimers();
    const service = scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } });
    let up = false;
    await show(service, {
      vpn_status: () => (up ? { state: 'connected', server: 'NL-01', protocol: 'Reality' } : disconnectedStatus),
      vpn_connect: () => ((up = true), 'Connected to NL-01'),
      vpn_traffic: () => null,
      vpn_ping: () => [{ host: '198.51.100.7', port: 443, address: null, ms: null }],
    });
    fireEvent.click(mainButton('Connect'));
    await act(async () => {
      await settle();
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(document.querySelector('.speed-row')!.textContent).toBe('Download-- MbpsUpload-- Mbps');
    expect(metaRow()).toBe('00:03--Reality');
    expect(document.querySelector('.ip-badge')!.textContent).toBe('--');
  });

  it.each([
    ['es', 'Conectar'],
    ['de', 'Connect'],
  ])('speaks the chosen language (%s)', async (language, connect) => {
    appStore.updateSettings({ language });
    await show(scriptedService({}));
    mainButton(connect);
  });

  it.each([
    ['server card', '.feature-card', 0, '/servers'],
    ['routing card', '.feature-card', 1, '/presets'],
    ['settings button', '.header .icon-btn', 0, '/settings'],
  ])('the %s leads to its view', async (_name, selector, index, route) => {
    await show(scriptedService({}));
    fireEvent.click(document.querySelectorAll(selector)[index]);
    expect(currentPath.value).toBe(route);
  });
});
