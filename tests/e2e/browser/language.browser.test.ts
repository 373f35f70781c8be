// The chosen language's texts come as a file of their own: loaded before the first frame, loaded
// when the user switches, and English when the file will not come.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { hostState, PAGE_OPTIONS, startApp, type AppFixture } from './app-fixture';
import { testHostScript } from './test-host';

let app: AppFixture;
let session: Record<string, string>;

before(async () => {
  app = await startApp();
  const account = await app.service.createAccount('active');
  session = { vpn_token: account.token, vpn_account: account.account_number };
});

after(async () => {
  await app?.close();
});

// Every text the page's root holds, from its first frame on, kept in the page.
const recordFrames = () => {
  const frames: string[] = [];
  (window as unknown as { frames_: string[] }).frames_ = frames;
  new MutationObserver(() => {
    const root = document.getElementById('root');
    if (root?.textContent) frames.push(root.textContent);
  }).observe(document, { childList: true, subtree: true, characterData: true });
};

interface Opened {
  page: Page;
  /** The language files the page asked for, by path. */
  asked: string[];
}

async function openIn(language: string, path = '/login', refuse: string[] = []): Promise<Opened> {
  const page = await app.browser.newPage(PAGE_OPTIONS);
  await app.watchForeignRequests(page);
  const asked: string[] = [];
  page.on('request', (r) => {
    const { pathname } = new URL(r.url());
    if (pathname.startsWith('/lang/')) asked.push(pathname);
  });
  for (const file of refuse) await page.route(`${app.site.url}${file}`, (route) => route.abort());
  const signedIn = path === '/login' ? { vpn_token: '' } : session;
  await page.addInitScript(testHostScript({ ...signedIn, vpn_settings: JSON.stringify({ language }) }));
  await page.addInitScript(recordFrames);
  await page.goto(app.site.url + path);
  await page.waitForSelector('#root > *');
  return { page, asked };
}

const frames = (page: Page) => page.evaluate(() => (window as unknown as { frames_: string[] }).frames_);

describe('the chosen language', () => {
  it('is in the first frame, with no English before it, and only its file is fetched', async () => {
    const { page, asked } = await openIn('ru');
    await page.waitForSelector('text=Войти');
    const seen = await frames(page);
    assert.ok(seen.length > 0);
    for (const frame of seen) for (const english of ['Sign in', 'Account number', 'Secure your connection']) assert.ok(!frame.includes(english), frame);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    assert.deepEqual(asked, ['/lang/ru.js']);
    await page.close();
  });

  it('English fetches no language file', async () => {
    const { page, asked } = await openIn('en');
    await page.waitForSelector('text=Sign in');
    assert.deepEqual(asked, []);
    await page.close();
  });

  it('is loaded when chosen in the settings, then the page switches to it', async () => {
    const { page, asked } = await openIn('en', '/settings');
    await page.waitForSelector('.page-title');
    await page.getByRole('combobox', { name: 'Language' }).selectOption('tr');
    await page.waitForSelector('.page-title:text-is("Ayarlar")');
    assert.deepEqual(asked, ['/lang/tr.js']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'tr');
    assert.equal(JSON.parse((await hostState(page)).store.vpn_settings!).language, 'tr');
    await page.close();
  });

  it('reads in English when its file will not load, and the page keeps working', async () => {
    const { page, asked } = await openIn('ru', '/settings', ['/lang/ru.js']);
    await page.waitForSelector('.page-title:text-is("Settings")');
    assert.deepEqual(asked, ['/lang/ru.js']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    // Another language still loads and applies.
    await page.getByRole('combobox', { name: 'Language' }).selectOption('es');
    await page.waitForSelector('.page-title:text-is("Ajustes")');
    await page.close();
  });
});
