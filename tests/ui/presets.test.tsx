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
  await owner.createPreset('Work', 'split', [{ rule_type: 'process', value: 'ssh', action: 'proxy' }], 'direct');
});

beforeEach(() => {
  setSessionToken(account.token);
  act(() => {
    appStore.updateSettings({ language: 'en' });
    appStore.setChosenPreset(null);
    appStore.setConnected(false);
  });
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
  // The user's own presets follow a separator, shown only when there are some.
  const separator = container.querySelector('.preset-separator');
  if (!separator) return { builtins: read(lists[0]), custom: null };
  const before = lists.filter((l) => separator.compareDocumentPosition(l) & Node.DOCUMENT_POSITION_PRECEDING);
  const after = lists.filter((l) => separator.compareDocumentPosition(l) & Node.DOCUMENT_POSITION_FOLLOWING);
  return { builtins: read(before[0]), custom: after.length ? read(after[0]) : null };
}

const serviceBuiltins = [
  ['Full tunnel', 'Route all traffic through VPN', false],
  ['Split tunnel', 'Only route selected apps', false],
  ['Direct', 'No routing \u2014 direct connection', false],
  ['Bypass LAN', 'Keep local network direct', false],
  ['Streaming', 'Custom routing configuration', false],
];

const rowButton = (name: string) => screen.getByText(name).closest<HTMLElement>('[role="radio"]')!;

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
  it('lists built-ins and the user presets, asked for together, marking none before one is chosen', async () => {
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    expect(sections(view.container)).toEqual({
      builtins: serviceBuiltins,
      custom: [
        ['Full tunnel', 'all', false],
        ['Work', 'split', false],
      ],
    });
    expect([...routed.started].sort()).toEqual(['/api/v1/presets', '/api/v1/presets/builtins']);
    expect(routed.maxOpen()).toBe(2);
  });

  it('moves the mark to the pressed row, by identity, and keeps the choice with its rules', async () => {
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    fireEvent.click(screen.getByText('Work'));
    const marked = sections(view.container);
    expect(marked.builtins.map((r) => r[2])).toEqual([false, false, false, false, false]);
    expect(marked.custom!.map((r) => r[2])).toEqual([false, true]);
    expect(JSON.parse(host.data.get('vpn_preset')!)).toEqual({
      id: expect.any(String),
      name: 'Work',
      // Its own rule, then everything else direct, as its default says.
      rules: [
        { rule_type: 'process', value: 'ssh', action: 'proxy' },
        { rule_type: 'ip_cidr', value: '0.0.0.0/0', action: 'direct' },
        { rule_type: 'ip_cidr', value: '::/0', action: 'direct' },
      ],
    });

    fireEvent.click(screen.getByText('Bypass LAN'));
    expect(sections(view.container).builtins.map((r) => r[2])).toEqual([false, false, false, true, false]);
    expect(sections(view.container).custom!.map((r) => r[2])).toEqual([false, false]);
    expect(appStore.chosenPreset.value?.rules.map((r) => r.value)).toEqual(['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', 'fc00::/7']);
  });

  it('says a preset without rules cannot be applied, and does not take it', async () => {
    await showPresets((s) => expect(s.builtins).toHaveLength(5));
    const streaming = rowButton('Streaming');
    expect(streaming.textContent).toContain('Cannot be applied: the service gives no rules for it');
    expect(streaming.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(streaming);
    expect(appStore.chosenPreset.value).toBeNull();
    expect(rowButton('Direct').textContent).not.toContain('Cannot be applied');
  });

  it.each([
    ['an error status', { path: '/api/v1/presets/builtins', status: 500 }],
    ['a dropped connection', { path: '/api/v1/presets/builtins', close: true }],
  ])('says the service is out of reach when the built-ins come back as %s, offers a retry, user presets still listed', async (_, fault) => {
    await routed.service.fault({ ...fault, times: 1 });
    const view = await showPresets((s) => expect(s.custom).toHaveLength(2));
    await waitFor(() =>
      expect(view.container.textContent).toContain('Cannot reach the Corvane service. Check your internet connection and try again.'),
    );
    // No made-up list: its rows could be marked but never applied.
    expect(sections(view.container).builtins).toEqual([]);
    fireEvent.click(screen.getByText('Try again'));
    await waitFor(() => expect(sections(view.container).builtins).toEqual(serviceBuiltins));
  });

  it('shows no custom rows when the user presets fail, and no message', async () => {
    await routed.service.fault({ path: '/api/v1/presets', method: 'GET', status: 502, error: 'upstream down' });
    const view = await showPresets((s) => expect(s.builtins).toHaveLength(5));
    await userPresetsSettled();
    expect(sections(view.container).custom).toBeNull();
    expect(view.container.textContent).not.toContain('upstream down');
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

  // Creating presets needs a rule editor; a button that does nothing is not offered.
  it('offers no create button', async () => {
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    expect(view.container.querySelector('.create-preset-btn')).toBeNull();
    expect(screen.queryByText('Create preset')).toBeNull();
  });

  it.each([
    [true, '/'],
    [false, '/presets'],
  ])('while connected is %s, a changed preset goes back to the dashboard to reconnect: ends on %s', async (connected, path) => {
    history.replaceState(null, '', '/presets');
    act(() => appStore.setConnected(connected));
    await showPresets((s) => expect(s.builtins).toHaveLength(5));
    fireEvent.click(screen.getByText('Direct'));
    expect(appStore.chosenPreset.value?.name).toBe('Direct');
    expect(location.pathname).toBe(path);
  });

  it('translates the title, labels, notes and the built-in names and descriptions, not the user\'s own', async () => {
    act(() => appStore.updateSettings({ language: 'zh' }));
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    const labels = [...view.container.querySelectorAll('.section-label')].map((l) => l.textContent);
    expect(labels).not.toContain('Presets');
    expect(labels).not.toContain('Custom');
    expect(rowButton('Streaming').textContent).toContain('无法应用：服务未提供其规则');
    expect(sections(view.container).builtins).toEqual([
      ['全局隧道', '所有流量经由 VPN', false],
      ['分流隧道', '仅路由所选应用', false],
      ['直连', '不路由 — 直接连接', false],
      ['绕过局域网', '本地网络保持直连', false],
      ['Streaming', '自定义路由配置', false],
    ]);
    expect(sections(view.container).custom!.map((r) => r[0])).toContain('Work');
  });

  it('keeps the chosen preset at the next showing', async () => {
    await showPresets((s) => expect(s.custom).not.toBeNull());
    fireEvent.click(screen.getByText('Work'));
    cleanup();
    const view = await showPresets((s) => expect(s.custom).not.toBeNull());
    expect(sections(view.container).builtins[0][2]).toBe(false);
    expect(sections(view.container).custom!.map((r) => r[2])).toEqual([false, true]);
  });
});
