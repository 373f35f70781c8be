import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { installFakeHost } from './fake-host';
import { cleanUpViewTests, type RoutedService, routeApiToStandIn } from './views-standin';

const host = installFakeHost();
const { ServersView } = await import('../../ui/views/servers');
const { appStore } = await import('../../ui/store');
const router = await import('../../ui/router');

let routed: RoutedService;

beforeAll(async () => {
  routed = await routeApiToStandIn();
});

beforeEach(() => {
  act(() => {
    router.replaceRoute('/servers');
    appStore.setCurrentServer(null);
    appStore.updateSettings({ language: 'en' });
  });
  host.data.delete('vpn_last_server');
});

cleanUpViewTests(() => routed);

afterEach(() => {
  vi.mocked(Math.random).mockRestore?.();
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

describe('ServersView against the stand-in service', () => {
  it('lists every country with its code, first city, count and a drawn ping, asking for all nodes at once', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const view = render(<ServersView />);
    expect(screen.getByText('Loading servers...')).toBeTruthy();
    expect(view.container.querySelector('.server-item')).toBeNull();
    await waitFor(() => expect(screen.queryByText('Loading servers...')).toBeNull());

    expect(rows(view.container)).toEqual([
      ['NL', 'Netherlands', 'Amsterdam · 1 server', '38ms', false],
      ['DE', 'Germany', 'Frankfurt · 2 servers', '38ms', false],
      ['US', 'United States', 'New York · 1 server', '38ms', false],
      ['GB', 'United Kingdom', 'London · 1 server', '38ms', false],
      ['JP', 'Japan', 'Tokyo · 1 server', '38ms', false],
      ['IC', 'Iceland', 'Reykjavik · 1 server', '38ms', false],
    ]);
    // One country list, then the six node requests open together rather than one by one.
    expect(routed.started[0]).toBe('/api/v1/nodes/countries');
    expect(routed.started.slice(1)).toHaveLength(6);
    expect(routed.maxOpen()).toBe(6);
    expect(routed.started).toContain('/api/v1/nodes?country=United%20Kingdom');
  });

  it('shows a country whose node request failed with no servers, and picking it only goes back', async () => {
    routed.failWhere((path) => path.endsWith('country=Japan'));
    const view = await showServers();
    expect(rows(view.container)[4]).toEqual(['JP', 'Japan', '0 servers', expect.stringMatching(/^\d+ms$/), false]);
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
    expect(rows(view.container)).toEqual([
      ['NL', 'Netherlands', 'Amsterdam · 1 server', '18ms', false],
      ['DE', 'Germany', 'Frankfurt · 1 server', '22ms', false],
      ['SE', 'Sweden', 'Stockholm · 1 server', '35ms', false],
    ]);
    expect(routed.started).toEqual(['/api/v1/nodes/countries']);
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
    // Filtering asks the service for nothing more.
    expect(routed.started).toHaveLength(7);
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

  it('loads afresh and draws new pings at every showing', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0);
    const first = await showServers();
    expect(rows(first.container).map((r) => r[3])).toEqual(Array(6).fill('8ms'));
    fireEvent.input(screen.getByPlaceholderText('Search...'), { target: { value: 'jap' } });
    cleanup();

    vi.mocked(Math.random).mockReturnValue(0.999);
    const second = await showServers();
    expect(rows(second.container).map((r) => r[3])).toEqual(Array(6).fill('67ms'));
    expect((screen.getByPlaceholderText('Search...') as HTMLInputElement).value).toBe('');
    expect(routed.started.filter((p) => p === '/api/v1/nodes/countries')).toHaveLength(2);
  });

  it('translates the title and the search hint but not the list texts', async () => {
    act(() => appStore.updateSettings({ language: 'uk' }));
    await routed.service.fault({ path: '/api/v1/nodes/countries', json: { data: [] } });
    const view = await showServers();
    expect(view.container.querySelector('.page-title')?.textContent).not.toBe('Servers');
    expect(screen.getByRole('textbox').getAttribute('placeholder')).toMatch(/^\S.*\.\.\.$/);
    expect(screen.getByRole('textbox').getAttribute('placeholder')).not.toBe('Search...');
    expect(screen.getByText('No servers found')).toBeTruthy();
  });
});
