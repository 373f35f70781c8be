// Loading a language's texts: with fresh modules, so only English is there at first, as in the
// page at start.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '@testing-library/preact';
import { installFakeHost, type FakeHost } from './fake-host';

const SETTINGS = 'vpn_settings';
let host: FakeHost;

async function fresh(stored: Record<string, string> = {}) {
  host = installFakeHost(stored);
  vi.resetModules();
  const i18n = await import('../../ui/i18n');
  const { appStore } = await import('../../ui/store');
  return { ...i18n, appStore };
}

const trayWords = () =>
  host.invocations.filter((c) => c.command === 'app_texts').map((c) => (c.args as { texts: Record<string, string> }).texts['tray.quit']);

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  vi.doUnmock('../../ui/lang/ru');
  document.body.innerHTML = '';
});

describe('a language other than English', () => {
  it('reads in English until its texts are loaded, then in itself; codes outside the six load nothing', async () => {
    const { loadLanguage, translate, translateCount, shownLanguage } = await fresh();
    expect([translate('btn.connect', 'ru'), translateCount('servers.count', 3, 'ru'), shownLanguage('ru')]).toEqual(['Connect', '3 servers', 'en']);
    expect(await loadLanguage('ru')).toBe(true);
    expect([translate('btn.connect', 'ru'), translateCount('servers.count', 3, 'ru'), shownLanguage('ru')]).toEqual(['Подключиться', '3 сервера', 'ru']);
    for (const code of ['de', 'constructor', '']) {
      expect(await loadLanguage(code), code).toBe(false);
      expect(translate('btn.connect', code), code).toBe('Connect');
    }
  });

  it('is switched to only once loaded, and the tray is told in it; the later of two choices wins', async () => {
    const { appStore, translate } = await fresh();
    const { installDesktopTexts } = await import('../../ui/desktop-texts');
    const stop = installDesktopTexts();
    const choosing = appStore.chooseLanguage('tr');
    expect(appStore.settings.peek().language).toBe('en');
    await choosing;
    expect(appStore.settings.peek().language).toBe('tr');
    expect(JSON.parse(host.data.get(SETTINGS)!).language).toBe('tr');
    expect(translate('settings.title', 'tr')).toBe('Ayarlar');
    await Promise.all([appStore.chooseLanguage('ru'), appStore.chooseLanguage('es')]);
    expect(appStore.settings.peek().language).toBe('es');
    stop();
    // Never a language's name for a text it has not loaded: English, Turkish, Spanish.
    expect(trayWords()).toEqual(['Quit Corvane', "Corvane'dan çık", 'Salir de Corvane']);
  });

  it('whose chunk does not load reads in English and keeps working, and a later try loads it', async () => {
    vi.doMock('../../ui/lang/ru', () => {
      throw new Error('chunk not found');
    });
    const { appStore, loadLanguage, translate, translateCount, regionName, shownLanguage } = await fresh();
    expect(await loadLanguage('ru')).toBe(false);
    await appStore.chooseLanguage('ru');
    // The choice is kept, for the next start; the page reads English meanwhile.
    expect(appStore.settings.peek().language).toBe('ru');
    expect([translate('btn.connect', 'ru'), translateCount('servers.count', 1, 'ru'), regionName('DE', 'ru'), shownLanguage('ru')]).toEqual([
      'Connect',
      '1 server',
      'Germany',
      'en',
    ]);
    expect(await loadLanguage('uk')).toBe(true);
    vi.doUnmock('../../ui/lang/ru');
    expect(await loadLanguage('ru')).toBe(true);
    expect(translate('btn.connect', 'ru')).toBe('Подключиться');
  });
});

describe('the page at start', () => {
  // Every state the page's root goes through, from before the first render on.
  function recordFrames(): string[] {
    const frames: string[] = [];
    const root = document.getElementById('root')!;
    new MutationObserver(() => frames.push(root.textContent ?? '')).observe(root, { childList: true, subtree: true, characterData: true });
    return frames;
  }

  it('draws its first frame in the stored language, never English first, and tells the tray in it', async () => {
    await fresh({ [SETTINGS]: JSON.stringify({ language: 'ru' }) });
    const frames = recordFrames();
    await import('../../ui/main');
    await waitFor(() => expect(frames.at(-1)).toContain('Войти'));
    for (const frame of frames) for (const english of ['Sign in', 'Account number', 'Create account']) expect(frame).not.toContain(english);
    await waitFor(() => expect(document.documentElement.lang).toBe('ru'));
    expect(trayWords()).toEqual(['Выйти из Corvane']);
  });

  it('draws in English when the stored language will not load', async () => {
    vi.doMock('../../ui/lang/ru', () => {
      throw new Error('chunk not found');
    });
    await fresh({ [SETTINGS]: JSON.stringify({ language: 'ru' }) });
    const frames = recordFrames();
    await import('../../ui/main');
    await waitFor(() => expect(frames.at(-1)).toContain('Sign in'));
    await waitFor(() => expect(document.documentElement.lang).toBe('en'));
    expect(trayWords()).toEqual(['Quit Corvane']);
  });
});
