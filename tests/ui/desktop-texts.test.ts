import { describe, expect, it } from 'vitest';
import { installFakeHost } from './fake-host';

const host = installFakeHost();
const { installDesktopTexts, DESKTOP_TEXT_KEYS } = await import('../../ui/desktop-texts');
const { appStore } = await import('../../ui/store');
const { translate } = await import('../../ui/i18n');

const sent = () =>
  host.invocations.filter((c) => c.command === 'app_texts').map((c) => c.args as { texts: Record<string, string>; notifications: boolean });

describe('the program\'s own words', () => {
  it('are sent at start and again whenever the language or the notifications setting changes', () => {
    appStore.updateSettings({ language: 'en', notifications: true });
    const stop = installDesktopTexts();
    appStore.updateSettings({ language: 'tr' });
    appStore.updateSettings({ theme: 'light' }); // changes neither: nothing sent
    appStore.updateSettings({ notifications: false });
    stop();
    appStore.updateSettings({ language: 'ru' });
    const calls = sent();
    expect(calls.map((c) => [c.texts['tray.quit'], c.notifications])).toEqual([
      ['Quit Corvane', true],
      ["Corvane'dan çık", true],
      ["Corvane'dan çık", false],
    ]);
    // Every word the tray and the notifications use, none in English once Turkish is chosen.
    expect(Object.keys(calls[1].texts).sort()).toEqual([...DESKTOP_TEXT_KEYS].sort());
    for (const key of DESKTOP_TEXT_KEYS) expect(calls[1].texts[key], key).not.toBe(translate(key, 'en'));
  });
});
