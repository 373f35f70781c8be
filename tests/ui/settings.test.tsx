import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { installFakeHost } from './fake-host';
import { cleanUpViewTests, type RoutedService, routeApiToStandIn } from './views-standin';

const host = installFakeHost();
const { SettingsView } = await import('../../ui/views/settings');
const { appStore, setSessionToken, defaultSettings } = await import('../../ui/store');
const { api } = await import('../../ui/api');
const router = await import('../../ui/router');

let routed: RoutedService;

beforeAll(async () => {
  routed = await routeApiToStandIn();
});

async function signIn(mode: 'active' | 'inactive' | 'planless') {
  const account = await routed.service.createAccount(mode);
  act(() => {
    setSessionToken(account.token);
    appStore.setAccountNumber(account.account_number);
    appStore.setLoggedIn(true);
  });
  return account;
}

beforeEach(() => {
  host.invocations.length = 0;
  act(() => {
    router.replaceRoute('/settings');
    appStore.updateSettings({ ...defaultSettings });
    appStore.setConnected(false);
    appStore.setCurrentServer(null);
  });
});

cleanUpViewTests(() => routed);

function status(container: Element) {
  const line = container.querySelector('.account-status')!;
  return { text: line.textContent, active: line.classList.contains('active'), inactive: line.classList.contains('inactive') };
}

async function showSettings() {
  const view = render(<SettingsView />);
  await waitFor(() => expect(routed.settled).toContain('/api/v1/subscription'));
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return view;
}

function stored() {
  return JSON.parse(host.data.get('vpn_settings') ?? 'null') as Record<string, unknown>;
}

/** The list control named by what it sets. */
function select(label: string): HTMLSelectElement {
  return screen.getByRole('combobox', { name: label }) as HTMLSelectElement;
}

function shownChoice(label: string): string | undefined {
  const list = select(label);
  return list.options[list.selectedIndex]?.textContent ?? undefined;
}

function choose(label: string, value: string): void {
  const list = select(label);
  list.value = value;
  fireEvent.change(list);
}

describe('account card against the stand-in service', () => {
  const expiry = /^\d{4}-\d{2}-\d{2}$/;

  it('shows the account number and an active plan with its expiry date in green', async () => {
    const account = await signIn('active');
    const view = await showSettings();
    expect(view.container.querySelector('.account-number')?.textContent).toBe(account.account_number.match(/.{4}/g)!.join('-'));
    const line = status(view.container);
    expect(line.active).toBe(true);
    const [plan, until] = line.text!.split(' \u00b7 ');
    expect(plan).toBe('Premium');
    expect(until.startsWith('Active until ')).toBe(true);
    expect(until.slice('Active until '.length)).toMatch(expiry);
  });

  it('reads "Free" for an active subscription without a plan', async () => {
    await signIn('planless');
    const view = await showSettings();
    expect(status(view.container).text).toMatch(/^Free \u00b7 Active until \d{4}-\d{2}-\d{2}$/);
  });

  it('shows "No active subscription" in coral when the service says so', async () => {
    await signIn('inactive');
    const view = await showSettings();
    expect(status(view.container)).toEqual({ text: 'No active subscription', active: false, inactive: true });
  });

  // An unreachable service says nothing about the account.
  it.each([
    ['a failed request', { path: '/api/v1/subscription', status: 500, error: 'boom' }],
    ['a dropped connection', { path: '/api/v1/subscription', close: true }],
    ['an HTML page', { path: '/api/v1/subscription', html: true }],
  ])('shows the subscription as unknown, not inactive, with %s', async (_, fault) => {
    await signIn('active');
    await routed.service.fault(fault);
    const view = await showSettings();
    expect(status(view.container)).toEqual({
      text: 'Subscription unknown: cannot reach the Corvane service',
      active: false,
      inactive: false,
    });
    expect(view.container.textContent).not.toContain('boom');
  });

  it('claims nothing while the answer is on its way', async () => {
    await signIn('active');
    await routed.service.fault({ path: '/api/v1/subscription', stallMs: 200 });
    const view = render(<SettingsView />);
    expect(status(view.container)).toEqual({ text: '', active: false, inactive: false });
    await waitFor(() => expect(status(view.container).active).toBe(true));
  });

  it.each([
    [null, '\u2014'],
    ['12345678901234567890', '1234-5678-9012-3456-7890'],
    ['1234 5678', '1234 5678'],
    ['123456789012345678901', '12345678...678901'],
  ])('shows the account %j as %j', async (account, text) => {
    await signIn('inactive');
    act(() => appStore.setAccountNumber(account));
    const view = await showSettings();
    expect(view.container.querySelector('.account-number')?.textContent).toBe(text);
  });
});

describe('settings rows', () => {
  beforeEach(async () => {
    await signIn('inactive');
  });

  it.each([
    ['Protocol', 'protocol', 'Auto', ['Auto', 'Reality', 'WebSocket', 'gRPC', 'WireGuard'], 'grpc', 'gRPC'],
    ['DNS', 'dns', '1.1.1.1', ['1.1.1.1', '8.8.8.8', 'Custom'], 'custom', 'Custom'],
    ['Theme', 'theme', 'System', ['System', 'Light', 'Dark'], 'light', 'Light'],
  ])('%s offers its values as a list and stores the chosen one at once', async (label, member, first, offered, value, shown) => {
    await showSettings();
    expect(shownChoice(label)).toBe(first);
    expect(Array.from(select(label).options, (o) => o.textContent)).toEqual(offered);
    choose(label, value);
    expect(stored()[member]).toBe(value);
    expect(appStore.settings.value[member]).toBe(value);
    expect(shownChoice(label)).toBe(shown);
    expect(Object.keys(stored()).sort()).toEqual(Object.keys(defaultSettings).sort());
  });

  it('offers the six languages by their own names and retranslates the page at once', async () => {
    const view = await showSettings();
    const title = () => view.container.querySelector('.page-title')?.textContent;
    expect(Array.from(select('Language').options, (o) => o.textContent)).toEqual(['English', 'Русский', 'Українська', 'Türkçe', '中文', 'Español']);
    choose('Language', 'uk');
    // The language's texts load first, then the page switches.
    await waitFor(() => expect(stored().language).toBe('uk'));
    expect(title()).toBe('Налаштування');
    // Named in the new language too.
    expect(shownChoice('Мова')).toBe('Українська');
    expect(view.container.querySelector('.version-text')?.textContent).toBe('Corvane v1.0.0');
  });

  it.each([
    ['protocol', 'vmess', 'Protocol', 'vmess', 'auto'],
    ['dns', '9.9.9.9', 'DNS', '9.9.9.9', '8.8.8.8'],
    ['theme', 'solarized', 'Theme', 'Dark', 'system'],
    ['language', 'de', 'Language', '', 'en'],
  ])('a stored %s outside the list (%j) is shown as %j and another can be chosen', async (member, value, label, shown, next) => {
    act(() => appStore.updateSettings({ [member]: value }));
    await showSettings();
    expect(shownChoice(label)).toBe(shown);
    choose(label, next);
    await waitFor(() => expect(stored()[member]).toBe(next));
  });

  it.each([
    ['Kill switch', 'killSwitch', true],
    ['Auto-connect', 'autoConnect', false],
    ['Launch on startup', 'launchOnStartup', false],
    ['Notifications', 'notifications', true],
  ])('the %s switch shows its value and flips it in the store', async (label, member, initial) => {
    await showSettings();
    const toggle = () => screen.getByRole('switch', { name: label });
    expect(toggle().getAttribute('aria-checked')).toBe(String(initial));
    fireEvent.click(toggle());
    expect(stored()[member]).toBe(!initial);
    expect(toggle().getAttribute('aria-checked')).toBe(String(!initial));
    fireEvent.click(toggle());
    expect(stored()[member]).toBe(initial);
  });
});

describe('always require VPN', () => {
  const toggle = () => screen.getByRole('switch', { name: 'Always require VPN' });

  it('is off by default, explained in one line, and sent to the back end each way', async () => {
    await showSettings();
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    expect(screen.getByText('No internet unless the VPN is on')).toBeTruthy();
    fireEvent.click(toggle());
    expect(stored().alwaysRequire).toBe(true);
    fireEvent.click(toggle());
    expect(stored().alwaysRequire).toBe(false);
    expect(host.invocations).toEqual([
      { command: 'vpn_always_require', args: { on: true } },
      { command: 'vpn_always_require', args: { on: false } },
    ]);
  });

  it('goes back off when the back end cannot block', async () => {
    await showSettings();
    const invoke = host.invoke;
    host.invoke = () => Promise.reject(new Error('kill switch could not change the firewall: busy'));
    try {
      fireEvent.click(toggle());
      expect(stored().alwaysRequire).toBe(true);
      await waitFor(() => expect(toggle().getAttribute('aria-checked')).toBe('false'));
      expect(stored().alwaysRequire).toBe(false);
    } finally {
      host.invoke = invoke;
    }
  });

  it.each([
    ['ru', 'Всегда требовать VPN'],
    ['zh', '始终要求 VPN'],
  ])('is named in %s', async (language, name) => {
    act(() => appStore.updateSettings({ language }));
    await showSettings();
    expect(screen.getByRole('switch', { name }).getAttribute('aria-checked')).toBe('false');
  });
});

describe('a resolver of the user\u2019s own', () => {
  beforeEach(async () => {
    await signIn('inactive');
  });

  const field = () => screen.getByRole('textbox', { name: 'DNS server address' }) as HTMLInputElement;
  const use = (text: string) => {
    fireEvent.input(field(), { target: { value: text } });
    fireEvent.click(screen.getByText('Use this server'));
  };

  it('is asked for only when "custom" is chosen', async () => {
    await showSettings();
    expect(screen.queryByRole('textbox')).toBeNull();
    act(() => appStore.updateSettings({ dns: 'custom' }));
    expect(field().value).toBe('');
  });

  it.each([
    ['9.9.9.9', '9.9.9.9'],
    [' 2620:fe::fe ', '2620:fe::fe'],
  ])('keeps the address %j as %j', async (typed, kept) => {
    act(() => appStore.updateSettings({ dns: 'custom' }));
    await showSettings();
    use(typed);
    expect(stored().customDns).toBe(kept);
    expect(screen.getByText('In use from the next connection')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each(['dns.quad9.net', '9.9.9', '1.1.1.1:53', 'https://1.1.1.1/dns-query', ''])(
    'refuses %j with a clear error and keeps the address it had',
    async (typed) => {
      act(() => appStore.updateSettings({ dns: 'custom', customDns: '9.9.9.9' }));
      await showSettings();
      use(typed);
      expect(screen.getByRole('alert').textContent).toBe('Enter an IP address, such as 9.9.9.9 or 2620:fe::fe');
      expect(field().getAttribute('aria-invalid')).toBe('true');
      expect(stored().customDns).toBe('9.9.9.9');
    },
  );

  it('explains the error in the user\u2019s language', async () => {
    act(() => appStore.updateSettings({ dns: 'custom', language: 'es' }));
    await showSettings();
    fireEvent.input(screen.getByRole('textbox'), { target: { value: 'resolver' } });
    fireEvent.click(screen.getByText('Usar este servidor'));
    expect(screen.getByRole('alert').textContent).toBe('Introduce una dirección IP, como 9.9.9.9 o 2620:fe::fe');
  });
});

describe('launch on startup', () => {
  const toggle = () => screen.getByRole('switch', { name: 'Launch on startup' });

  it('asks the program to write, then remove, its startup entry', async () => {
    await showSettings();
    fireEvent.click(toggle());
    fireEvent.click(toggle());
    expect(host.invocations).toEqual([
      { command: 'app_autostart', args: { enabled: true } },
      { command: 'app_autostart', args: { enabled: false } },
    ]);
  });

  it('puts the switch and the stored setting back when the program refuses', async () => {
    await showSettings();
    const invoke = host.invoke;
    host.invoke = () => Promise.reject(new Error('cannot change launch on startup: denied'));
    try {
      fireEvent.click(toggle());
      expect(stored().launchOnStartup).toBe(true);
      await waitFor(() => expect(toggle().getAttribute('aria-checked')).toBe('false'));
      expect(stored().launchOnStartup).toBe(false);
    } finally {
      host.invoke = invoke;
    }
  });
});

describe('sign-out', () => {
  it('ends the session only: a connected tunnel, the server, the settings and the account stay', async () => {
    const account = await signIn('active');
    act(() => {
      appStore.setConnected(true);
      appStore.setCurrentServer('NL-01');
      appStore.updateSettings({ theme: 'light', language: 'en' });
    });
    const settingsBefore = host.data.get('vpn_settings');
    await showSettings();

    fireEvent.click(screen.getByText('Sign out'));

    expect(host.data.has('vpn_token')).toBe(false);
    expect(host.data.has('vpn_account')).toBe(false);
    expect(api.getToken()).toBeNull();
    expect(appStore.isLoggedIn.value).toBe(false);
    expect(location.pathname).toBe('/login');
    expect(appStore.connected.value).toBe(true);
    expect(appStore.currentServer.value).toBe('NL-01');
    expect(appStore.accountNumber.value).toBe(account.account_number);
    expect(host.data.get('vpn_last_server')).toBe('NL-01');
    expect(host.data.get('vpn_settings')).toBe(settingsBefore);
    // Nothing was asked of the back end: the tunnel is left running.
    expect(host.invocations).toEqual([]);
  });

  it('says before signing out that the tunnel stays up, and offers Disconnect', async () => {
    await signIn('active');
    const view = await showSettings();
    expect(view.container.querySelector('.tunnel-stays')).toBeNull();
    act(() => appStore.setConnected(true));
    expect(view.container.querySelector('.tunnel-stays p')?.textContent).toBe(
      'Signing out leaves the tunnel connected. Disconnect first if you want it down.',
    );
    const invoke = host.invoke;
    host.invoke = async (command: string) => (command === 'vpn_disconnect' ? 'Disconnected' : null);
    try {
      fireEvent.click(screen.getByText('Disconnect'));
      await waitFor(() => expect(appStore.connected.value).toBe(false));
      expect(view.container.querySelector('.tunnel-stays')).toBeNull();
    } finally {
      host.invoke = invoke;
    }
  });
});
