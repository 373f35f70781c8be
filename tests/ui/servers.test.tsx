import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { installFakeHost } from './fake-host';
import { cleanUpViewTests, type RoutedService, routeApiToStandIn } from './views-standin';

const host = installFakeHost();
const { ServersView } = await import('../../ui/views/servers');
const { appStore } = await import('../../ui/store');
const { api } = await import('../../ui/api');
const router = await import('../../ui/router');

/** What the back end measures for each node address of the stand-in's catalogue (null: no answer). */
const measured: Record<string, number | null> = {
  '203.0.113.11': 18, // Netherlands
  '203.0.113.21': 40, // Germany, Frankfurt
  '203.0.113.22': 25, // Germany, Berlin
  '198.51.100.31': null, // United States
  '198.51.100.41': 60, // United Kingdom
  '192.0.2.51': 33, // Japan
  '192.0.2.61': 12, // Iceland
};

type Targets = { targets: Array<{ host: string; port: number }> };
const pingCalls: Targets[] = [];
/** Answers `vpn_ping` from `figures` once `gate` resolves; other commands as the fake host does. */
function answerPings(figures: Record<string, number | null>, gate: Promise<void> = Promise.resolve()) {
  host.invoke = async (command: string, args?: object) => {
    if (command !== 'vpn_ping') return null;
    pingCalls.push(args as Targets);
    await gate;
    return (args as Targets).targets.map((t) => ({ ...t, address: t.host, ms: figures[t.host] ?? null }));
  };
}

let routed: RoutedService;

beforeAll(async () => {
  routed = await routeApiToStandIn();
});

beforeEach(async () => {
  // Share links are made only for a signed-in account.
  api.setToken((await routed.service.createAccount('active')).token);
  pingCalls.length = 0;
  answerPings(measured);
  act(() => {
    router.replaceRoute('/servers');
    appStore.setCurrentServer(null);
    appStore.updateSettings({ language: 'en' });
  });
  host.data.delete('vpn_last_server');
});

cleanUpViewTests(() => routed);

afterEach(() => {
  api.setToken(null);
});

/** Each shown row as [code, name, sub-line, ping, marked]. */
function rows(container: Element) {
  return [...container.querySelectorAll('.server-item')].map((row) => [
    row.querySelector('.country-flag')?.textContent,
    row.querySelector('.server-item-name')?.textContent,
    row.querySelector('.server-item-sub')?.textContent,
    row.querySelector('.server-item-ping')?.textContent,
    row.querySelector('.radio-circle')?.classList.contains('active'),
  ]);
}

async function showServers() {
  const view = render(<ServersView />);
  await waitFor(() => expect(screen.queryByText('Loading servers...')).toBeNull());
  return view;
}

const pings = (container: Element) => rows(container).map((r) => r[3]);
const configRequests = () => routed.started.filter((p) => p === '/api/v1/config/generate');

describe('ServersView against the stand-in service', () => {
  it('lists every country with its code, first city, count and ping, asking for all nodes at once', async () => {
    let release: () => void = () => {};
    answerPings(measured, new Promise<void>((r) => (release = r)));
    const view = render(<ServersView />);
    expect(screen.getByText('Loading servers...')).toBeTruthy();
    expect(view.container.querySelector('.server-item')).toBeNull();
    await waitFor(() => expect(screen.queryByText('Loading servers...')).toBeNull());

    // Shown before anything is measured: "--" in place of every ping.
    expect(rows(view.container)).toEqual([
      ['NL', 'Netherlands', 'Amsterdam · 1 server', '--', false],
      ['DE', 'Germany', 'Frankfurt · 2 servers', '--', false],
      ['US', 'United States', 'New York · 1 server', '--', false],
      ['GB', 'United Kingdom', 'London · 1 server', '--', false],
      ['JP', 'Japan', 'Tokyo · 1 server', '--', false],
      ['IS', 'Iceland', 'Reykjavik · 1 server', '--', false],
    ]);
    // One country list, then the six node requests open together rather than one by one.
    expect(routed.started[0]).toBe('/api/v1/nodes/countries');
    expect(routed.started.slice(1, 7)).toHaveLength(6);
    expect(routed.started.slice(1, 7).every((p) => p.startsWith('/api/v1/nodes?country='))).toBe(true);
    expect(routed.maxOpen()).toBe(7); // then the seven share links, also all at once
    expect(routed.started).toContain('/api/v1/nodes?country=United%20Kingdom');

    await waitFor(() => expect(pingCalls).toHaveLength(1));
    release();
    // Each country shows its fastest node; one without any answer keeps "--".
    await waitFor(() => expect(pings(view.container)).toEqual(['18ms', '25ms', '--', '60ms', '33ms', '12ms']));
    expect(configRequests()).toHaveLength(7);
    expect(pingCalls[0].targets.map((t) => t.host).sort()).toEqual(Object.keys(measured).sort());
    expect(new Set(pingCalls[0].targets.map((t) => t.port))).toEqual(new Set([443]));
  });

  it('shows "--" for every ping when the back end cannot measure', async () => {
    host.invoke = async () => Promise.reject('unknown command: vpn_ping');
    const view = await showServers();
    await waitFor(() => expect(configRequests()).toHaveLength(7));
    await new Promise((r) => setTimeout(r, 50));
    expect(pings(view.container)).toEqual(Array(6).fill('--'));
  });

  it('shows a country whose node request failed with no servers, and picking it only goes back', async () => {
    routed.failWhere((path) => path.endsWith('country=Japan'));
    const view = await showServers();
    await waitFor(() => expect(pings(view.container)[0]).toBe('18ms'));
    expect(rows(view.container)[4]).toEqual(['JP', 'Japan', '0 servers', '--', false]);
    expect(rows(view.container)).toHaveLength(6);

    fireEvent.click(screen.getByText('Japan'));
    expect(appStore.currentServer.value).toBeNull();
    expect(host.data.has('vpn_last_server')).toBe(false);
    expect(location.pathname).toBe('/');
  });

  it.each([
    ['an error status', { path: '/api/v1/nodes/countries', status: 503, error: 'maintenance' }],
    ['an HTML page', { path: '/api/v1/nodes/countries', html: true }],
    ['something other than a list', { path: '/api/v1/nodes/countries', json: { data: { countries: [] } } }],
  ])('falls back to the fixed countries when the list comes back as %s', async (_, fault) => {
    await routed.service.fault(fault);
    const view = await showServers();
    // Their nodes have no address to measure, so no figure is shown.
    expect(rows(view.container)).toEqual([
      ['NL', 'Netherlands', 'Amsterdam · 1 server', '--', false],
      ['DE', 'Germany', 'Frankfurt · 1 server', '--', false],
      ['SE', 'Sweden', 'Stockholm · 1 server', '--', false],
    ]);
    expect(routed.started).toEqual(['/api/v1/nodes/countries']);
    expect(pingCalls).toEqual([]);
  });

  it('makes a picked fallback country the current server and returns to the dashboard', async () => {
    await routed.service.fault({ path: '/api/v1/nodes/countries', close: true });
    await showServers();
    fireEvent.click(screen.getByText('Germany'));
    expect(appStore.currentServer.value).toBe('Germany');
    expect(host.data.get('vpn_last_server')).toBe('Germany');
    expect(location.pathname).toBe('/');
  });

  it('says so when the service lists no countries', async () => {
    await routed.service.fault({ path: '/api/v1/nodes/countries', json: { data: [] } });
    const view = await showServers();
    expect(view.container.querySelector('.server-item')).toBeNull();
    expect(screen.getByText('No servers found')).toBeTruthy();
  });

  it('filters on every keystroke, ignoring case and keeping the loaded order', async () => {
    const view = await showServers();
    await waitFor(() => expect(pings(view.container)[0]).toBe('18ms'));
    const asked = routed.started.length;
    const search = screen.getByPlaceholderText('Search...');
    const names = () => rows(view.container).map((r) => r[1]);
    const type = (text: string) => fireEvent.input(search, { target: { value: text } });

    type('LAN');
    expect(names()).toEqual(['Netherlands', 'Iceland']);
    type('u');
    expect(names()).toEqual(['United States', 'United Kingdom']);
    type(' ger');
    expect(names()).toEqual([]);
    expect(screen.getByText('No servers found')).toBeTruthy();
    type('');
    expect(names()).toHaveLength(6);
    // Filtering asks the service and the back end for nothing more.
    expect(routed.started).toHaveLength(asked);
    expect(pingCalls).toHaveLength(1);
  });

  it('marks the row whose name is the current server, and none for a node name', async () => {
    act(() => appStore.setCurrentServer('Germany'));
    const view = await showServers();
    expect(rows(view.container).map((r) => r[4])).toEqual([false, true, false, false, false, false]);
    cleanup();

    act(() => appStore.setCurrentServer('DE-01'));
    const again = await showServers();
    expect(rows(again.container).some((r) => r[4])).toBe(false);
  });

  it('loads afresh and measures again at every showing', async () => {
    const first = await showServers();
    await waitFor(() => expect(pings(first.container)[0]).toBe('18ms'));
    fireEvent.input(screen.getByPlaceholderText('Search...'), { target: { value: 'jap' } });
    cleanup();

    answerPings({ ...measured, '203.0.113.11': 95 });
    const second = await showServers();
    await waitFor(() => expect(pings(second.container)[0]).toBe('95ms'));
    expect((screen.getByPlaceholderText('Search...') as HTMLInputElement).value).toBe('');
    expect(routed.started.filter((p) => p === '/api/v1/nodes/countries')).toHaveLength(2);
    expect(pingCalls).toHaveLength(2);
  });

  it('translates the title, the search hint and the list\'s own texts', async () => {
    act(() => appStore.updateSettings({ language: 'uk' }));
    await routed.service.fault({ path: '/api/v1/nodes/countries', json: { data: [] } });
    const view = await showServers();
    expect(view.container.querySelector('.page-title')?.textContent).not.toBe('Servers');
    expect(screen.getByRole('textbox').getAttribute('placeholder')).toMatch(/^\S.*\.\.\.$/);
    expect(screen.getByRole('textbox').getAttribute('placeholder')).not.toBe('Search...');
    expect(await screen.findByText('Сервери не знайдено')).toBeTruthy();
  });
});
