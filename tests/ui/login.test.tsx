import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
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
  it.each([
    ['the service text', { path: '/api/v1/auth/login', status: 401, error: 'Account not found' }, 'Account not found'],
    ['the status fallback', { path: '/api/v1/auth/login', status: 502 }, 'API error: 502'],
  ])('sign-in shows %s and stores nothing', async (_name, fault, message) => {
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

  it('shows the JSON reader text for an HTML answer', async () => {
    await service.fault({ path: '/api/v1/auth/register', status: 500, html: true });
    let readerText = '';
    try {
      JSON.parse('<!DOCTYPE html>');
    } catch (e) {
      readerText = (e as Error).message.split(' ')[0]!;
    }
    const ui = show();
    fireEvent.click(ui.create);
    await waitFor(() => expect(ui.error()).toBeTruthy());
    expect(ui.error()).toContain(readerText);
  });

  it.each([
    ['sign-in', 'login', 'Invalid account number'],
    ['account creation', 'register', 'Failed to create account'],
  ] as const)('a %s failure without a message shows %j', async (_name, op, fallback) => {
    vi.mocked(api[op]).mockRejectedValue(new Error(''));
    const ui = show();
    type(ui.field, '1');
    if (op === 'login') fireEvent.submit(ui.form);
    else fireEvent.click(ui.create);
    await waitFor(() => expect(ui.error()).toBe(fallback));
  });

  it('a new attempt first removes the previous error', async () => {
    await service.fault({ path: '/api/v1/auth/login', status: 401, error: 'Account not found' });
    const ui = show();
    type(ui.field, '1');
    fireEvent.submit(ui.form);
    await waitFor(() => expect(ui.error()).toBe('Account not found'));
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
