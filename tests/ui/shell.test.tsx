import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { installFakeHost, removeFakeHost } from './fake-host';

// One copy of the interface for the whole file; each case sets the session, settings and path
// through the store's own operations before drawing the shell.
const host = installFakeHost();
const { Shell } = await import('../../ui/views/shell');
const { appStore, setSessionToken, clearSession } = await import('../../ui/store');
const router = await import('../../ui/router');

function boot(path: string, { session = false, theme = 'dark' } = {}) {
  if (session) setSessionToken('tok');
  else clearSession();
  appStore.setLoggedIn(session);
  appStore.updateSettings({ theme });
  history.replaceState(null, '', path);
  act(() => router.replaceRoute(path));
  const view = render(<Shell />);
  return { view };
}

const signedIn = { session: true };

afterEach(() => {
  cleanup();
  document.documentElement.className = '';
});

afterAll(removeFakeHost);

describe('matchRoute', () => {
  it.each([
    ['/', '/'],
    ['/login', '/login'],
    ['/Servers/', '/servers'],
    ['/SETTINGS//', '/settings'],
    ['/presets', '/presets'],
    ['', '/'],
    ['/index.html', null],
    ['/servers/x', null],
    ['/dashboard', null],
  ])('%s → %s', async (path, expected) => {
    expect(router.matchRoute(path)).toBe(expected);
  });
});

describe('routes and guard', () => {
  it('shows the dashboard at / with a session and the login view without one', async () => {
    const withSession = boot('/', signedIn);
    expect(host.data.get('vpn_token')).toBe('tok');
    expect(withSession.view.container.querySelector('.app .header')).not.toBeNull();
    expect(location.pathname).toBe('/');
    cleanup();

    const without = boot('/');
    expect(location.pathname).toBe('/login');
    expect(without.view.container.querySelector('.login-page')).not.toBeNull();
  });

  it('matches paths regardless of case and trailing slashes', async () => {
    const { view } = boot('/Settings/', signedIn);
    expect(view.container.querySelector('.page-title')?.textContent).toBe('Settings');
  });

  it('replaces an unknown path by / and, without a session, by /login — leaving no history entry', async () => {
    const before = history.length;
    boot('/nowhere');
    expect(location.pathname).toBe('/login');
    expect(history.length).toBe(before);
  });

  it('lets a signed-in user see the login view', async () => {
    const { view } = boot('/login', signedIn);
    expect(location.pathname).toBe('/login');
    expect(view.container.querySelector('.login-page')).not.toBeNull();
  });

  it('moves to the login view when the session ends while a guarded view shows', async () => {
    const { view } = boot('/settings', signedIn);
    expect(view.container.querySelector('.back-header')).not.toBeNull();
    act(() => appStore.setLoggedIn(false));
    expect(location.pathname).toBe('/login');
    expect(view.container.querySelector('.login-page')).not.toBeNull();
  });

  it('follows navigation and going back', async () => {
    const { view } = boot('/', signedIn);
    act(() => router.navigate('/presets'));
    expect(view.container.querySelector('.page-title')?.textContent).toBe('Routing');
    const popped = new Promise((resolve) => window.addEventListener('popstate', resolve, { once: true }));
    history.back();
    await popped;
    await act(async () => {});
    expect(location.pathname).toBe('/');
    expect(view.container.querySelector('.back-header')).toBeNull();
  });

  it('pressing the back button goes to /', async () => {
    const { view } = boot('/servers', signedIn);
    act(() => (view.container.querySelector('.back-btn') as HTMLButtonElement).click());
    expect(location.pathname).toBe('/');
  });
});

describe('theme', () => {
  it.each([
    ['light', true],
    ['dark', false],
    ['', false],
    ['Light', false],
    ['solarized', false],
  ])('theme %j → light marker %s', async (theme, light) => {
    boot('/login', { theme });
    expect(document.documentElement.classList.contains('theme-light')).toBe(light);
  });

  it.each([
    ['system', true, true],
    ['system', false, false],
    ['light', false, true],
    ['dark', true, false],
    ['solarized', true, false],
  ])('theme %j with a system preferring light: %s draws light: %s', async (theme, systemLight, light) => {
    const { drawsLight } = await import('../../ui/views/shell');
    expect(drawsLight(theme, systemLight)).toBe(light);
  });

  it('switches the marker when the setting changes', async () => {
    boot('/login');
    expect(document.documentElement.classList.contains('theme-light')).toBe(false);
    act(() => appStore.updateSettings({ theme: 'light' }));
    expect(document.documentElement.classList.contains('theme-light')).toBe(true);
    act(() => appStore.updateSettings({ theme: 'dark' }));
    expect(document.documentElement.classList.contains('theme-light')).toBe(false);
  });
});

describe('language and keys', () => {
  it('gives the document the chosen language, English for a code it does not speak', async () => {
    boot('/login');
    for (const [language, lang] of [['tr', 'tr'], ['zh', 'zh'], ['de', 'en'], ['en', 'en']]) {
      act(() => appStore.updateSettings({ language }));
      expect(document.documentElement.lang).toBe(lang);
    }
  });

  it.each([
    ['/servers', '/'],
    ['/presets', '/'],
    ['/settings', '/'],
    ['/login', '/login'],
  ])('Escape on %s leads to %s', async (path, after) => {
    boot(path, signedIn);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(location.pathname).toBe(after);
  });
});
