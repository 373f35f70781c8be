import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { installFakeHost } from './fake-host';
import { cleanUpViewTests, type RoutedService, routeApiToStandIn } from './views-standin';

const host = installFakeHost();
const { PresetsView } = await import('../../ui/views/presets');
const { appStore, setSessionToken, clearSession } = await import('../../ui/store');
const { ApiClient } = await import('../../ui/api');

let routed: RoutedService;
let account: { account_number: string; token: string };

beforeAll(async () => {
  routed = await routeApiToStandIn();
  account = await routed.service.createAccount();
  // The user's own presets: one named like a built-in, one of their own.
  const owner = new ApiClient(routed.service.baseURL);
  owner.setToken(account.token);
  await owner.createPreset('Full tunnel', 'all', [], 'proxy');
  await owner.createPreset('Work', 'split', [], 'direct');
});

beforeEach(() => {
  setSessionToken(account.token);
  act(() => appStore.updateSettings({ language: 'en' }));
});

cleanUpViewTests(() => routed);

/** Rows under "Presets" and under "Custom" as [name, description, marked]. */
function sections(container: Element) {
  const lists = [...container.querySelectorAll('.preset-list')];
  const read = (list: Element | undefined) =>
    [...(list?.querySelectorAll('.preset-item') ?? [])].map((row) => [
      row.querySelector('.preset-item-name')?.textContent,
      row.querySelector('.preset-item-desc')?.textContent,
      row.querySelector('.radio-circle')?.classList.contains('active'),
    ]);
  const separator = container.querySelector('.preset-separator');
  const before = lists.filter((l) => separator!.compareDocumentPosition(l) & Node.DOCUMENT_POSITION_PRECEDING);
  const after = lists.filter((l) => separator!.compareDocumentPosition(l) & Node.DOCUMENT_POSITION_FOLLOWING);
  return { builtins: read(before[0]), custom: after.length ? read(after[0]) : null };
}

const serviceBuiltins = [
  ['Full tunnel', 'Route all traffic through VPN', true],
  ['Split tunnel', 'Only route selected apps', false],
  ['Direct', 'No routing \u2014 direct connection', false],
  ['Bypass LAN', 'Keep local network direct', false],
  ['Streaming', 'Custom routing configuration', false],
];

const fallbackBuiltins = serviceBuiltins.slice(0, 4);

/** The failed request has ended and the view has had its turn to draw what it got. */
async function userPresetsSettled() {
  await waitFor(() => expect(routed.settled).toContain('/api/v1/presets'));
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

async function showPresets(settled: (s: ReturnType<typeof sections>) => void) {
  const view = render(<PresetsView />);
  await waitFor(() => settled(sections(view.container)));
  return view;
}

describe('PresetsView against the stand-in service', () => {
  it('lists built-ins and the user presets, asked for together, marking every "Full tunnel" row', async () => {
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    expect(sections(view.container)).toEqual({
      builtins: serviceBuiltins,
      custom: [
        ['Full tunnel', 'all', true],
        ['Work', 'split', false],
      ],
    });
    expect([...routed.started].sort()).toEqual(['/api/v1/presets', '/api/v1/presets/builtins']);
    expect(routed.maxOpen()).toBe(2);
  });

  it('moves the mark to the pressed row, by name', async () => {
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    fireEvent.click(screen.getByText('Work'));
    const marked = sections(view.container);
    expect(marked.builtins.map((r) => r[2])).toEqual([false, false, false, false, false]);
    expect(marked.custom!.map((r) => r[2])).toEqual([false, true]);

    fireEvent.click(screen.getByText('Direct'));
    expect(sections(view.container).builtins.map((r) => r[2])).toEqual([false, false, true, false, false]);
    expect(sections(view.container).custom!.map((r) => r[2])).toEqual([false, false]);
  });

  it.each([
    ['an error status', { path: '/api/v1/presets/builtins', status: 500 }],
    ['a dropped connection', { path: '/api/v1/presets/builtins', close: true }],
  ])('shows the four fixed built-ins when they come back as %s, user presets still listed', async (_, fault) => {
    await routed.service.fault(fault);
    const view = await showPresets((s) => {
      expect(s.builtins).toHaveLength(4);
      expect(s.custom).not.toBeNull();
    });
    expect(sections(view.container).builtins).toEqual(fallbackBuiltins);
    expect(sections(view.container).custom).toHaveLength(2);
  });

  it('shows no custom rows when the user presets fail, and no message', async () => {
    await routed.service.fault({ path: '/api/v1/presets', method: 'GET', status: 502, error: 'upstream down' });
    const view = await showPresets((s) => expect(s.builtins).toHaveLength(5));
    await userPresetsSettled();
    expect(sections(view.container).custom).toBeNull();
    expect(view.container.textContent).not.toContain('upstream down');
    expect(screen.getByText('Create preset')).toBeTruthy();
  });

  it('without a session lists the built-ins and no custom rows', async () => {
    clearSession();
    const view = await showPresets((s) => expect(s.builtins).toHaveLength(5));
    await userPresetsSettled();
    expect(sections(view.container).custom).toBeNull();
  });

  it('shows an empty built-in list as no rows and no fallback, with nothing marked', async () => {
    await routed.service.fault({ path: '/api/v1/presets/builtins', json: { data: [] } });
    const view = await showPresets((s) => expect(s.custom).toHaveLength(2));
    expect(sections(view.container).builtins).toEqual([]);
  });

  it('does nothing when the create button is pressed', async () => {
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    const before = view.container.innerHTML;
    const seen = (await routed.service.requests()).length;
    fireEvent.click(screen.getByText('Create preset'));
    await new Promise((r) => setTimeout(r, 50));
    expect(view.container.innerHTML).toBe(before);
    expect(await routed.service.requests()).toHaveLength(seen);
    expect(host.invocations).toEqual([]);
  });

  it('translates the title, labels, button and the built-in names and descriptions, not the user\'s own', async () => {
    act(() => appStore.updateSettings({ language: 'zh' }));
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    const labels = [...view.container.querySelectorAll('.section-label')].map((l) => l.textContent);
    expect(labels).not.toContain('Presets');
    expect(labels).not.toContain('Custom');
    expect(view.container.querySelector('.create-preset-btn')?.textContent).not.toBe('Create preset');
    expect(sections(view.container).builtins).toEqual([
      ['全局隧道', '所有流量经由 VPN', true],
      ['分流隧道', '仅路由所选应用', false],
      ['直连', '不路由 — 直接连接', false],
      ['绕过局域网', '本地网络保持直连', false],
      ['Streaming', '自定义路由配置', false],
    ]);
    expect(sections(view.container).custom!.map((r) => r[0])).toContain('Work');
  });

  it('starts again from "Full tunnel" at the next showing', async () => {
    await showPresets((s) => expect(s.custom).not.toBeNull());
    fireEvent.click(screen.getByText('Work'));
    cleanup();
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    expect(sections(view.container).builtins[0][2]).toBe(true);
    expect(sections(view.container).custom!.map((r) => r[2])).toEqual([true, false]);
  });
});
