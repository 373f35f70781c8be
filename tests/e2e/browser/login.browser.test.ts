// The real login view in chromium, against the stand-in service.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { facesSettled, hostState, overflowing, screenshotDir, startApp, type AppFixture, PAGE_OPTIONS } from './app-fixture';
import { testHostScript } from './test-host';

let app: AppFixture;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

async function signInButton(page: Page) {
  return page.locator('button.btn-primary');
}

describe('signing in', () => {
  it('creates an account through the login view and lands on the dashboard', async () => {
    const page = await app.open('/');
    assert.equal(new URL(page.url()).pathname, '/login');
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/v1/auth/register'));
    await page.click('button.btn-outline');
    const { data } = (await (await answer).json()) as { data: { token: string; account_number: string } };
    await page.waitForURL((url) => url.pathname === '/');
    await page.waitForSelector('.app .header');

    const { store } = await hostState(page);
    assert.equal(store.vpn_token, data.token);
    assert.equal(store.vpn_account, data.account_number);
    await page.close();
  });

  it('signs in with a typed account number, keeps the session across a reload', async () => {
    const { account_number } = await app.service.createAccount();
    const page = await app.open('/login');
    assert.equal(await (await signInButton(page)).isDisabled(), true);
    await page.fill('.input-field', account_number);
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/v1/auth/login'));
    await page.press('.input-field', 'Enter');
    const { data } = (await (await answer).json()) as { data: { token: string } };
    await page.waitForURL((url) => url.pathname === '/');

    const { store } = await hostState(page);
    assert.equal(store.vpn_account, account_number);
    assert.equal(store.vpn_token, data.token);
    const sent = (await app.service.requests()).filter((r) => r.url === '/api/v1/auth/login').at(-1);
    assert.deepEqual(JSON.parse(sent?.body ?? 'null'), { account_number });

    await page.reload();
    await page.waitForSelector('.app .header');
    assert.equal(new URL(page.url()).pathname, '/');
    await page.close();
  });

  it('shows the service refusal and stores nothing', async () => {
    await app.service.fault({ path: '/api/v1/auth/login', status: 401, error: 'Account not found', times: 1 });
    const page = await app.open('/login');
    await page.fill('.input-field', '0000-0000');
    await (await signInButton(page)).click();
    await page.waitForSelector('.error-msg');
    assert.equal(await page.textContent('.error-msg'), 'Account not found');
    assert.equal(new URL(page.url()).pathname, '/login');
    assert.deepEqual((await hostState(page)).store, {});
    await page.screenshot({ path: join(screenshotDir, 'login-error.png') });
    await page.close();
  });
});

describe('look', () => {
  const shots: Array<[string, Record<string, string>]> = [
    ['login-dark', {}],
    ['login-light', { vpn_settings: JSON.stringify({ theme: 'light' }) }],
    ['login-ru', { vpn_settings: JSON.stringify({ language: 'ru' }) }],
  ];

  for (const [name, stored] of shots) {
    it(`${name}: fits the page`, async () => {
      const page = await app.open('/login', stored);
      await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
      assert.deepEqual(await overflowing(page), []);
      await page.close();
    });
  }

  for (const language of ['en', 'ru', 'uk', 'tr', 'zh', 'es']) {
    it(`login view in ${language} fits, also with an error line`, async () => {
      await app.service.fault({ path: '/api/v1/auth/register', status: 503, error: 'Service is temporarily unavailable, try again later', times: 1 });
      const page = await app.open('/login', { vpn_settings: JSON.stringify({ language }) });
      assert.equal(await page.textContent('.login-title'), 'Corvane');
      await page.click('button.btn-outline');
      await page.waitForSelector('.error-msg');
      assert.deepEqual(await overflowing(page), []);
      await page.close();
    });
  }

  it('switches palette with the theme marker and keeps the fallback chain of the body face', async () => {
    const dark = await app.open('/login');
    const light = await app.open('/login', { vpn_settings: JSON.stringify({ theme: 'light' }) });
    const background = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await background(dark), 'rgb(16, 18, 26)');
    assert.equal(await background(light), 'rgb(247, 248, 250)');
    assert.equal(await light.evaluate(() => document.documentElement.className), 'theme-light');

    const body = await dark.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(body, /^Outfit, -apple-system, BlinkMacSystemFont, sans-serif$/);
    await dark.close();
    await light.close();
  });
});

describe('palette', () => {
  const names = ['--bg', '--surface', '--surface-hover', '--border', '--text', '--text-secondary', '--text-dim',
    '--text-muted', '--accent', '--accent-bg', '--coral', '--coral-bg', '--green', '--green-bg', '--radius-sm',
    '--radius', '--radius-lg'];
  const dark = ['#10121a', 'rgba(255,255,255,.02)', 'rgba(255,255,255,.035)', 'rgba(255,255,255,.04)', '#e0e4ec',
    '#b0b6c8', '#8a91a8', '#7c839a', '#4ecdc4', 'rgba(78,205,196,.06)', '#ff6b6b', 'rgba(255,107,107,.06)',
    '#00d67e', 'rgba(0,214,126,.06)', '6px', '10px', '14px'];
  const light = ['#f7f8fa', 'rgba(0,0,0,.025)', 'rgba(0,0,0,.04)', 'rgba(0,0,0,.06)', '#1a1d28', '#3a3f55',
    '#5a6075', '#62687d', '#0b726c', 'rgba(11,114,108,.08)', '#c03838', 'rgba(192,56,56,.06)', '#007543',
    'rgba(0,117,67,.08)', '6px', '10px', '14px'];

  // Each value as the browser draws it: the var() and the literal through the same property.
  // (No named helpers inside: the page cannot see the test runner's naming shim.)
  const resolve = (page: Page, expected: string[]) =>
    page.evaluate(
      ({ list, wanted }) => {
        const probe = document.body.appendChild(document.createElement('i'));
        const out: string[][] = [];
        list.forEach((name, i) => {
          const radius = wanted[i]!.endsWith('px');
          const pair: string[] = [];
          for (const value of [`var(${name})`, wanted[i]!]) {
            if (radius) probe.style.borderTopLeftRadius = value;
            else probe.style.outlineColor = value;
            const style = getComputedStyle(probe);
            pair.push(radius ? style.borderTopLeftRadius : style.outlineColor);
          }
          out.push(pair);
        });
        probe.remove();
        return out;
      },
      { list: names, wanted: expected },
    );
  const boxes = (page: Page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('#root *')].map((el) => {
        const r = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        return [r.x, r.y, r.width, r.height, style.fontFamily, style.fontSize, style.borderRadius].join(' ');
      }),
    );

  it('holds both colour sets and changes only colours between them', async () => {
    const darkPage = await app.open('/login');
    const lightPage = await app.open('/login', { vpn_settings: JSON.stringify({ theme: 'light' }) });
    for (const [page, expected] of [[darkPage, dark], [lightPage, light]] as const) {
      for (const [i, [actual, wanted]] of (await resolve(page, expected)).entries()) {
        assert.equal(actual, wanted, names[i]);
      }
    }
    // Text widths follow the faces: both pages must have theirs before the boxes are compared.
    await Promise.all([facesSettled(darkPage), facesSettled(lightPage)]);
    assert.deepEqual(await boxes(lightPage), await boxes(darkPage));
    await darkPage.close();
    await lightPage.close();
  });
});

describe('navigation', () => {
  // The page and its files load at any depth; the catch-all then puts "/" in place of the
  // address, and a signed-out user goes on to "/login". No history entry is left behind.
  const unknownPaths = [
    { who: 'signed out', path: '/nowhere', lands: '/login', shows: '.login-page' },
    { who: 'signed out', path: '/nowhere/at/all', lands: '/login', shows: '.login-page' },
    { who: 'signed in', path: '/nowhere/at/all', lands: '/', shows: '.main-action' },
    { who: 'signed in', path: '/servers/nowhere/', lands: '/', shows: '.main-action' },
  ];
  for (const { who, path, lands, shows } of unknownPaths) {
    it(`sends ${path} (${who}) to ${lands}, leaving no history entry`, async () => {
      const stored: Record<string, string> = who === 'signed in' ? { vpn_token: (await app.service.createAccount()).token } : {};
      const direct = await app.open(lands, stored);
      const entries = await direct.evaluate(() => history.length);
      const page = await app.browser.newPage(PAGE_OPTIONS);
      const failed: string[] = [];
      page.on('response', (r) => void (r.url().startsWith(app.site.url) && r.status() >= 400 && failed.push(r.url())));
      await page.route(/^https:\/\/fonts\./, (route) => route.abort());
      await page.addInitScript(testHostScript(stored));
      await page.goto(app.site.url + path);
      await page.waitForSelector(shows);
      assert.equal(new URL(page.url()).pathname, lands);
      assert.equal(await page.evaluate(() => history.length), entries);
      assert.deepEqual(failed, []);
      await direct.close();
      await page.close();
    });
  }

  it('opens a guarded view by any letter case and drags the window from its strip', async () => {
    const { token } = await app.service.createAccount();
    const page = await app.open('/Settings/', { vpn_token: token });
    await page.waitForSelector('.back-header');
    assert.equal(await page.textContent('.page-title'), 'Settings');
    const strip = await page.locator('.titlebar').boundingBox();
    assert.deepEqual(strip && [strip.x, strip.y, strip.width, strip.height], [0, 0, 320, 4]);
    await page.mouse.move(100, 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await hostState(page)).drags, 1);
    await page.click('.back-btn');
    await page.waitForURL((url) => url.pathname === '/');
    await page.close();
  });
});
