// The servers, routing presets and settings pages in chromium against the stand-in service:
// each in dark and light and in Chinese and Ukrainian, checked for anything that leaves the
// 320 × 580 page, with a screenshot of each; then the main actions of the three pages.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { facesSettled, hostState, overflowing, screenshotDir, startApp, type AppFixture } from './app-fixture';

let app: AppFixture;
let session: Record<string, string>;

before(async () => {
  app = await startApp();
  const account = await app.service.createAccount('active');
  // One preset of the user's own, so the custom section has a row.
  const created = await fetch(`${app.service.baseURL}/api/v1/presets`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${account.token}` },
    body: JSON.stringify({ name: 'Work laptop', mode: 'split', rules: [], default_action: 'direct' }),
  });
  assert.ok(created.ok, `creating a preset: ${created.status}`);
  session = { vpn_token: account.token, vpn_account: account.account_number };
});

after(async () => {
  await app?.close();
});

const looks = [
  { name: 'dark', theme: 'dark', language: 'en' },
  { name: 'light', theme: 'light', language: 'en' },
  { name: 'zh', theme: 'dark', language: 'zh' },
  { name: 'uk', theme: 'light', language: 'uk' },
];

// What shows that a page has everything it asked the service for.
const pages = [
  { path: '/servers', loaded: '.server-item' },
  { path: '/presets', loaded: '.preset-list + .preset-separator ~ .preset-list .preset-item' },
  { path: '/settings', loaded: '.account-status.active' },
];

// What the back end measures to the stand-in service's node addresses; the United States
// node does not answer.
const measured = {
  pings: {
    '203.0.113.11': 18, '203.0.113.21': 40, '203.0.113.22': 25, '198.51.100.41': 60,
    '192.0.2.51': 33, '192.0.2.61': 12,
  },
  traffic: null,
};

async function openAs(path: string, look: { theme: string; language: string }): Promise<Page> {
  const settings = JSON.stringify({ theme: look.theme, language: look.language });
  return app.open(path, { ...session, vpn_settings: settings }, measured);
}

describe('look of the servers, presets and settings pages', () => {
  for (const { path, loaded } of pages) {
    for (const look of looks) {
      it(`${path} ${look.name}: nothing leaves the page`, async () => {
        const page = await openAs(path, look);
        await page.waitForSelector(loaded);
        // Let the faces settle: they come after the first paint and change the text's width.
        await facesSettled(page);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('theme-light')), look.theme === 'light');
        assert.deepEqual(await overflowing(page), []);
        await page.screenshot({ path: join(screenshotDir, `views${path.replace('/', '-')}-${look.name}.png`) });
        await page.close();
      });
    }
  }
});

describe('using the pages', () => {
  it('shows each country\'s fastest measured node, from one vpn_ping call, and "--" where none answered', async () => {
    const page = await openAs('/servers', looks[0]);
    // By name: Germany, Iceland, Japan, Netherlands, United Kingdom, United States.
    await page.waitForFunction(() => document.querySelector('.server-item-ping')?.textContent === '25ms');
    assert.deepEqual(await page.locator('.server-item-ping').allInnerTexts(), ['25ms', '12ms', '33ms', '18ms', '60ms', '--']);
    assert.deepEqual((await hostState(page)).commands.filter((c) => c === 'vpn_ping'), ['vpn_ping']);
    await page.close();
  });

  it('filters the servers as the user types and makes the picked country the pick', async () => {
    const page = await openAs('/servers', looks[0]);
    await page.waitForSelector('.server-item');
    await page.fill('.search-input', 'LAN');
    const names = await page.locator('.server-item-name').allInnerTexts();
    assert.deepEqual(names, ['Iceland', 'Netherlands']);
    await page.click('text=Iceland');
    await page.waitForURL((url) => url.pathname === '/');
    assert.equal((await hostState(page)).store.vpn_location, 'Iceland');
    assert.equal(await page.locator('.feature-card-sub').first().innerText(), 'Iceland');
    await page.close();
  });

  it('marks the pressed preset and only that one', async () => {
    const page = await openAs('/presets', looks[0]);
    await page.waitForSelector('text=Work laptop');
    const marked = () => page.locator('.preset-item:has(.radio-circle.active) .preset-item-name').allInnerTexts();
    assert.deepEqual(await marked(), []);
    await page.click('text=Work laptop');
    assert.deepEqual(await marked(), ['Work laptop']);
    await page.close();
  });

  it('switches the theme and language at once, stores them, and signs out to the login view', async () => {
    const page = await openAs('/settings', looks[0]);
    await page.waitForSelector('.account-status.active');
    const theme = page.getByRole('combobox', { name: 'Theme' });
    await theme.selectOption('light');
    // The page's class follows the setting at its next frame, not within the change itself.
    const lightAfterFrame = () =>
      new Promise<boolean>((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(document.documentElement.classList.contains('theme-light')))),
      );
    assert.equal(await page.evaluate(lightAfterFrame), true);
    await page.getByRole('combobox', { name: 'Language' }).selectOption('ru');
    // Its texts load first, then the page switches.
    await page.waitForSelector('.page-title:text-is("Настройки")');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    const stored = JSON.parse((await hostState(page)).store.vpn_settings);
    assert.equal(stored.theme, 'light');
    assert.equal(stored.language, 'ru');

    await page.click('.btn-danger');
    await page.waitForSelector('.login-page');
    assert.equal(new URL(page.url()).pathname, '/login');
    const { store, commands } = await hostState(page);
    assert.equal(store.vpn_token, undefined);
    assert.equal(store.vpn_account, undefined);
    assert.deepEqual(commands.filter((c) => c === 'vpn_disconnect'), []);
    await page.close();
  });
});
