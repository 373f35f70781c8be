import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_FAILED, NO_SERVERS } from '../../ui/connect';
import { appStore, defaultSettings } from '../../ui/store';
import { currentPath } from '../../ui/router';
import { Dashboard } from '../../ui/views/dashboard';
import { installHost, link, makeDeps, scriptedService, settle } from './connect-fixtures';

const disconnectedStatus = { state: 'disconnected', server: null, protocol: null, ip: null, uptime_secs: null };

function resetStore() {
  appStore.setConnected(false);
  appStore.setCurrentServer(null);
  appStore.setCurrentProtocol(null);
  appStore.setLoggedIn(true);
  appStore.updateSettings({ ...defaultSettings });
}

async function show(service: ReturnType<typeof scriptedService>, extraHandlers = {}) {
  const host = installHost({ vpn_status: () => disconnectedStatus, vpn_connect: () => 'Connected to NL-01', vpn_disconnect: () => 'Disconnected', ...extraHandlers });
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
    expect(document.querySelectorAll('.disconnected')).toHaveLength(5);
  });

  it('disables Connect but not the power button while there are no servers', async () => {
    await show(scriptedService({}, new Error('offline')));
    expect(mainButton('Connect').disabled).toBe(true);
    expect(powerButton().disabled).toBe(false);
    fireEvent.click(powerButton());
    await act(settle);
    expect(statusLine().textContent).toBe(NO_SERVERS);
  });

  it('shows the progress in the status line and the button, both disabled, then the connected look', async () => {
    let release: () => void = () => {};
    const service = scriptedService({ reality: { config: link('reality'), node_name: 'NL-01' } });
    await show(service, { vpn_connect: () => new Promise<string>((r) => (release = () => r('Connected to NL-01'))) });

    fireEvent.click(mainButton('Connect'));
    await act(settle);
    expect(statusLine().textContent).toBe('Trying Reality...');
    const busyButton = mainButton('Trying Reality...');
    expect(busyButton.disabled).toBe(true);
    expect(powerButton().disabled).toBe(true);

    await act(async () => {
      release();
      await settle();
    });
    expect(statusLine().textContent).toBe('Protected');
    expect(document.querySelector('.server-name')!.textContent).toBe('NL-01');
    expect(metaRow()).toBe('00:0018msReality');
    expect(document.querySelector('.ip-badge')!.textContent).toBe('0.0.0.0');
    const speed = document.querySelector<HTMLElement>('.speed-row')!;
    expect(within(speed).getByText('Download')).toBeTruthy();
    expect(speed.textContent).toContain('48.2 Mbps');
    expect(speed.textContent).toContain('12.7 Mbps');
    expect(document.querySelectorAll('.connected')).toHaveLength(5);
    expect(screen.getByText('NL-01', { selector: '.feature-card-sub' })).toBeTruthy();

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

  it('reads "Netherlands", "Not connected" and "VLESS" when connected without names', async () => {
    appStore.setConnected(true);
    await show(scriptedService({}), { vpn_status: () => ({ state: 'connected', server: null, protocol: null }) });
    expect(document.querySelector('.server-name')!.textContent).toBe('Not connected');
    expect(screen.getByText('Netherlands')).toBeTruthy();
    expect(metaRow()).toBe('00:0018msVLESS');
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
    expect(metaRow()).toBe('01:0118msvless');
    view.unmount();
    await show(scriptedService({}), { vpn_status: connectedStatus });
    expect(metaRow()).toBe('00:0018msvless');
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
