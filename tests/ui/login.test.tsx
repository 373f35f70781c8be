import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { ApiClient } from '../../ui/api';
import { installFakeHost, removeFakeHost } from './fake-host';
import { startStandIn, type StandIn } from './service-harness';

const host = installFakeHost();
const { api } = await import('../../ui/api');
const { appStore, clearSession } = await import('../../ui/store');
const { replaceRoute } = await import('../../ui/router');
const { LoginView } = await import('../../ui/views/login');

// The shared client points at the build's service; the view's calls are handed to a client of
// a stand-in service so every answer and error text is the real one.
let service: StandIn;
let remote: ApiClient;

beforeAll(async () => {
  service = await startStandIn();
});
afterAll(async () => {
  await service.stop();
  removeFakeHost();
});

beforeEach(async () => {
  await service.reset();
  remote = new ApiClient(service.baseURL);
  vi.spyOn(api, 'login').mockImplementation(async (n) => {
    const result = await remote.login(n);
    api.setToken(remote.getToken());
    return result;
  });
  vi.spyOn(api, 'register').mockImplementation(() => remote.register());
  clearSession();
  appStore.setLoggedIn(false);
  appStore.setAccountNumber(null);
  host.data.clear();
  act(() => replaceRoute('/login'));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show() {
  const view = render(<LoginView />);
  const q = <T extends Element>(selector: string) => view.container.querySelector<T>(selector);
  return {
    field: q<HTMLInputElement>('.input-field')!,
    signIn: q<HTMLButtonElement>('.btn-primary')!,
    create: q<HTMLButtonElement>('.btn-outline')!,
    form: q<HTMLFormElement>('form')!,
    error: () => q('.error-msg')?.textContent ?? null,
  };
}

function type(field: HTMLInputElement, text: string) {
  fireEvent.input(field, { target: { value: text } });
}

describe('sign-in button', () => {
  it.each(['', '   ', '\t'])('stays disabled for %j and Enter then sends nothing', async (text) => {
    const ui = show();
    type(ui.field, text);
    expect(ui.signIn.disabled).toBe(true);
    fireEvent.submit(ui.form);
    await Promise.resolve();
    expect(api.login).not.toHaveBeenCalled();
  });

  it('signs in with the account text as typed, spaces included, and opens the dashboard', async () => {
    const { account_number } = await service.createAccount();
    const typed = `  ${account_number} `;
    const ui = show();
    type(ui.field, typed);
    expect(ui.signIn.disabled).toBe(false);
    fireEvent.submit(ui.form);
    await waitFor(() => expect(location.pathname).toBe('/'));

    expect(api.login).toHaveBeenCalledWith(typed);
    expect(JSON.parse((await service.lastRequest()).body).account_number).toBe(typed);
    expect(host.data.get('vpn_account')).toBe(typed);
    // The token stored and handed to the client is the one the service answered with.
    expect(host.data.get('vpn_token')).toBe(remote.getToken());
    expect(api.getToken()).toBe(remote.getToken());
    expect(appStore.isLoggedIn.value).toBe(true);
    expect(appStore.accountNumber.value).toBe(typed);
  });
});

describe('create account', () => {
  it('works with an empty field and stores the number the service returned', async () => {
    const ui = show();
    fireEvent.click(ui.create);
    await waitFor(() => expect(location.pathname).toBe('/'));
    const stored = host.data.get('vpn_account');
    expect(stored).toMatch(/\S/);
    expect(appStore.accountNumber.value).toBe(stored);
    expect(api.getToken()).toBe(host.data.get('vpn_token'));
    // The number signs in again: it is the service's own.
    await expect(new ApiClient(service.baseURL).login(stored!)).resolves.toHaveProperty('token');
  });
});

describe('busy state', () => {
  it('disables both buttons and shows "Connecting..." while the field stays editable', async () => {
    let finish: (v: { token: string }) => void = () => {};
    vi.mocked(api.login).mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    const ui = show();
    type(ui.field, '1234');
    fireEvent.submit(ui.form);
    await waitFor(() => expect(ui.signIn.textContent).toBe('Connecting...'));
    expect(ui.signIn.disabled).toBe(true);
    expect(ui.create.disabled).toBe(true);
    type(ui.field, '12345');
    expect(ui.field.value).toBe('12345');
    fireEvent.submit(ui.form);
    expect(api.login).toHaveBeenCalledTimes(1);

    await act(async () => finish({ token: 'late' }));
    expect(location.pathname).toBe('/');
    expect(host.data.get('vpn_account')).toBe('1234');
  });
});

describe('failures', () => {
  const unreachable = 'Cannot reach the Corvane service. Check your internet connection and try again.';
  it.each([
    ['a refused number', { path: '/api/v1/auth/login', status: 401, error: 'Account not found' }, 'This account number is not valid. Check it, or create a new account.'],
    ['a failing service', { path: '/api/v1/auth/login', status: 502 }, unreachable],
    ['a dropped connection', { path: '/api/v1/auth/login', close: true }, unreachable],
    // Something else answered (a captive portal, a proxy's error page): the service was not reached.
    ['an HTML page', { path: '/api/v1/auth/login', status: 200, html: true }, unreachable],
    ['another refusal, with its own text', { path: '/api/v1/auth/login', status: 429, error: 'Too many attempts' }, 'The Corvane service refused the request: Too many attempts'],
  ])('sign-in explains %s and stores nothing', async (_name, fault, message) => {
    await service.fault(fault);
    const ui = show();
    type(ui.field, '9999');
    fireEvent.submit(ui.form);
    await waitFor(() => expect(ui.error()).toBe(message));
    expect(ui.signIn.textContent).toBe('Sign in');
    expect(ui.signIn.disabled).toBe(false);
    expect(host.data.size).toBe(0);
    expect(appStore.isLoggedIn.value).toBe(false);
    expect(location.pathname).toBe('/login');
  });

  it.each([
    ['ru', { path: '/api/v1/auth/login', status: 401, error: 'Account not found' }, 'Неверный номер аккаунта. Проверьте его или создайте новый аккаунт.'],
    ['uk', { path: '/api/v1/auth/login', close: true }, 'Сервіс Corvane недоступний. Перевірте підключення до інтернету й повторіть.'],
  ])('sign-in explains in the user\u2019s language (%s)', async (language, fault, message) => {
    appStore.updateSettings({ language });
    try {
      await service.fault(fault);
      const ui = show();
      type(ui.field, '9999');
      fireEvent.submit(ui.form);
      await waitFor(() => expect(ui.error()).toBe(message));
    } finally {
      appStore.updateSettings({ language: 'en' });
    }
  });

  it('account creation against an unreachable service says so', async () => {
    await service.fault({ path: '/api/v1/auth/register', status: 500, html: true });
    const ui = show();
    fireEvent.click(ui.create);
    await waitFor(() => expect(ui.error()).toBe(unreachable));
  });

  it.each([
    ['sign-in', 'login'],
    ['account creation', 'register'],
  ] as const)('a %s failure without a message is told as the service out of reach', async (_name, op) => {
    vi.mocked(api[op]).mockRejectedValue(new Error(''));
    const ui = show();
    type(ui.field, '1');
    if (op === 'login') fireEvent.submit(ui.form);
    else fireEvent.click(ui.create);
    await waitFor(() => expect(ui.error()).toBe(unreachable));
  });

  it('a new attempt first removes the previous error', async () => {
    await service.fault({ path: '/api/v1/auth/login', status: 401, error: 'Account not found' });
    const ui = show();
    type(ui.field, '1');
    fireEvent.submit(ui.form);
    await waitFor(() => expect(ui.error()).toBeTruthy());
    vi.mocked(api.register).mockImplementation(() => new Promise(() => {}));
    fireEvent.click(ui.create);
    await waitFor(() => expect(ui.error()).toBeNull());
  });
});

describe('language', () => {
  afterEach(() => appStore.updateSettings({ language: 'en' }));

  it('follows the stored language', () => {
    appStore.updateSettings({ language: 'ru' });
    const ui = show();
    expect(ui.signIn.textContent).toBe('Войти');
    expect(ui.create.textContent).toBe('Создать аккаунт');
    expect(document.querySelector('.login-title')?.textContent).toBe('Corvane');
  });
});

describe('after signing out with the tunnel up', () => {
  afterEach(() => appStore.setConnected(false));

  it('says the tunnel is still connected and offers Disconnect', async () => {
    show();
    expect(document.querySelector('.tunnel-stays')).toBeNull();
    act(() => appStore.setConnected(true));
    expect(document.querySelector('.tunnel-stays p')?.textContent).toBe('You are signed out, but the tunnel is still connected.');
    const invoke = host.invoke;
    host.invoke = async (command: string) => (command === 'vpn_disconnect' ? 'Disconnected' : null);
    try {
      fireEvent.click(screen.getByText('Disconnect'));
      await waitFor(() => expect(appStore.connected.value).toBe(false));
      expect(document.querySelector('.tunnel-stays')).toBeNull();
    } finally {
      host.invoke = invoke;
    }
  });
});
