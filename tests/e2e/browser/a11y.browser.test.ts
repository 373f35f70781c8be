// Every view in chromium through axe-core, in both themes and in a language other than
// English: no serious or critical finding may be left. The connected dashboard is reached
// through a test back end that reports a running tunnel.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { facesSettled, startApp, type AppFixture, PAGE_OPTIONS } from './app-fixture';
import { axeViolations, blocking, describeFindings } from './axe';
import { testHostScript, type TestFigures } from './test-host';

// A tunnel that answers at once: vpn_status says what `state` holds, connect and disconnect
// change it.
export const quickTunnelSource = `(initial) => {
  const base = window.corvane;
  const tunnel = { state: initial, server: initial === 'connected' ? 'NL-01' : null, protocol: initial === 'connected' ? 'vless-reality' : null };
  window.__tunnel = { calls: [] };
  window.corvane = { ...base, invoke(command, args = {}) {
    window.__tunnel.calls.push({ command, args });
    if (command === 'vpn_status') return Promise.resolve({ ...tunnel, ip: null, uptime_secs: null });
    if (command === 'vpn_disconnect') {
      Object.assign(tunnel, { state: 'disconnected', server: null, protocol: null });
      return Promise.resolve('Disconnected');
    }
    if (command === 'vpn_connect') {
      Object.assign(tunnel, { state: 'connected', server: args.params.server.name, protocol: args.params.protocol });
      return Promise.resolve('Connected to ' + args.params.server.name);
    }
    return base.invoke(command, args).catch((e) => (String(e).startsWith('unknown command') ? null : Promise.reject(e)));
  } };
}`;

const figures: TestFigures = {
  pings: { '203.0.113.11': 18, '203.0.113.21': 40 },
  traffic: { rx_bytes: 0, tx_bytes: 0, rx_step: 1_250_000, tx_step: 250_000 },
};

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

export async function openTunnelPage(
  fixture: AppFixture,
  path: string,
  stored: Record<string, string>,
  tunnel: 'connected' | 'disconnected' = 'disconnected',
): Promise<Page> {
  const page = await fixture.browser.newPage(PAGE_OPTIONS);
  await fixture.watchForeignRequests(page);
  await page.addInitScript(testHostScript(stored, figures));
  await page.addInitScript(`(${quickTunnelSource})(${JSON.stringify(tunnel)});`);
  await page.goto(fixture.site.url + path);
  await page.waitForSelector('#root > *');
  return page;
}

const looks = [
  { name: 'dark', theme: 'dark', language: 'en' },
  { name: 'light', theme: 'light', language: 'en' },
  { name: 'tr-light', theme: 'light', language: 'tr' },
  { name: 'ru-dark', theme: 'dark', language: 'ru' },
];

// Each view with what shows that it has what it asked for.
const views = [
  { name: 'login', path: '/login', signedIn: false, tunnel: 'disconnected', ready: '.login-page' },
  { name: 'dashboard', path: '/', signedIn: true, tunnel: 'disconnected', ready: '.main-action:not([disabled])' },
  { name: 'dashboard connected', path: '/', signedIn: true, tunnel: 'connected', ready: '.speed-row' },
  { name: 'servers', path: '/servers', signedIn: true, tunnel: 'disconnected', ready: '.server-item' },
  { name: 'presets', path: '/presets', signedIn: true, tunnel: 'disconnected', ready: '.preset-item' },
  { name: 'settings', path: '/settings', signedIn: true, tunnel: 'disconnected', ready: '.account-status.active' },
] as const;

describe('axe-core on every view', () => {
  for (const look of looks) {
    for (const view of views) {
      it(`${view.name}, ${look.name}: no serious or critical finding`, async (t) => {
        const settings = JSON.stringify({ theme: look.theme, language: look.language });
        const stored = view.signedIn ? { ...session, vpn_settings: settings } : { vpn_settings: settings };
        const page = await openTunnelPage(app, view.path, stored, view.tunnel);
        await page.waitForSelector(view.ready);
        await facesSettled(page);
        // Colour transitions end before the colours are read.
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))));
        const findings = await axeViolations(page);
        if (findings.length > 0) t.diagnostic(describeFindings(findings));
        assert.equal(describeFindings(findings.filter(blocking)), '');
        await page.close();
      });
    }
  }
});

/** What has the keyboard's focus: its tag, its name and how its ring is drawn. */
async function focused(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return null;
    const style = getComputedStyle(el);
    return {
      tag: el.tagName.toLowerCase(),
      name: el.getAttribute('aria-label') ?? (el.textContent ?? '').trim(),
      ring: style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth),
    };
  });
}

/** Presses Tab until the focus is on what `wanted` accepts; every stop on the way shows its ring. */
async function tabTo(page: Page, wanted: (f: { tag: string; name: string }) => boolean): Promise<void> {
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    if (!now) continue;
    assert.ok(now.ring >= 2, `no visible focus on ${now.tag} "${now.name}"`);
    if (wanted(now)) return;
  }
  assert.fail('never reached with Tab');
}

const storedSettings = async (page: Page) =>
  JSON.parse((await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), '__corvane_test_host__')).store.vpn_settings ?? '{}');

describe('keyboard only', () => {
  it('signs in, picks a country, connects, disconnects and changes a setting', async () => {
    const account = await app.service.createAccount('active');
    const page = await openTunnelPage(app, '/login', {}, 'disconnected');
    await tabTo(page, (f) => f.tag === 'input');
    await page.keyboard.type(account.account_number);
    await page.keyboard.press('Enter');
    await page.waitForURL((url) => url.pathname === '/');
    await page.waitForSelector('.main-action:not([disabled])');

    await tabTo(page, (f) => f.name.startsWith('Server'));
    await page.keyboard.press('Enter');
    await page.waitForSelector('.server-item');
    // The list is one stop; the arrow keys walk it.
    await tabTo(page, (f) => f.name.includes('Netherlands'));
    await page.keyboard.press('ArrowDown');
    assert.match((await focused(page))!.name, /Germany/);
    await page.keyboard.press('Enter');
    await page.waitForURL((url) => url.pathname === '/');
    const host = await page.evaluate(() => JSON.parse(localStorage.getItem('__corvane_test_host__') ?? 'null'));
    assert.equal(host.store.vpn_last_server, 'Germany');

    await page.waitForSelector('.main-action:not([disabled])');
    await tabTo(page, (f) => f.name === 'Connect' && f.tag === 'button');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.speed-row');
    await tabTo(page, (f) => f.name === 'Disconnect');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.speed-row', { state: 'detached' });

    await tabTo(page, (f) => f.name === 'Settings');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.settings-card');
    await tabTo(page, (f) => f.name === 'Language');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.documentElement.lang === 'ru');
    assert.equal((await storedSettings(page)).language, 'ru');
    await page.keyboard.press('Escape');
    await page.waitForURL((url) => url.pathname === '/');
    await page.close();
  });

  it('chooses a preset with the arrow keys, one Tab stop for the whole group', async () => {
    const page = await openTunnelPage(app, '/presets', session);
    await page.waitForSelector('.preset-item');
    await tabTo(page, (f) => f.name.startsWith('Full tunnel'));
    await page.keyboard.press('ArrowDown');
    const checked = () => page.locator('[role="radio"][aria-checked="true"] .preset-item-name').allInnerTexts();
    assert.deepEqual(await checked(), ['Split tunnel']);
    await page.keyboard.press('Tab');
    assert.equal((await focused(page))?.name.includes('Create preset'), true);
    await page.close();
  });
});

type Rgb = [number, number, number];
const luminance = ([r, g, b]: Rgb) =>
  [r, g, b]
    .map((c) => c / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
const contrast = (a: Rgb, b: Rgb) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const colours = (css: string): Rgb[] =>
  [...css.matchAll(/rgba?\((\d+), (\d+), (\d+)/g)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);

describe('colours from the page as drawn', () => {
  for (const theme of ['dark', 'light']) {
    it(`${theme}: the gradient buttons' text keeps 4.5 : 1 at every stop, the focus ring 3 : 1`, async () => {
      const settings = JSON.stringify({ theme, language: 'en' });
      const page = await openTunnelPage(app, '/', { ...session, vpn_settings: settings });
      await page.waitForSelector('.main-action:not([disabled])');
      const drawn = await page.evaluate(() => {
        const button = document.querySelector('.btn-primary')!;
        const style = getComputedStyle(button);
        (document.querySelector('.icon-btn') as HTMLElement).focus();
        const ring = getComputedStyle(document.querySelector('.icon-btn')!);
        return { text: style.color, stops: style.backgroundImage, ring: ring.outlineColor, page: getComputedStyle(document.body).backgroundColor };
      });
      const [text] = colours(drawn.text);
      const stops = colours(drawn.stops);
      assert.ok(stops.length >= 2, drawn.stops);
      for (const stop of stops) assert.ok(contrast(text, stop) >= 4.5, `${drawn.text} on ${stop}: ${contrast(text, stop).toFixed(2)}`);
      const [ring] = colours(drawn.ring);
      const [bg] = colours(drawn.page);
      assert.ok(contrast(ring, bg) >= 3, `ring ${drawn.ring} on ${drawn.page}`);
      await page.close();
    });
  }
});

// Names no language changes: the product, the protocols, the languages' own names, the
// service's node and city names and figures.
const SAME_IN_EVERY_LANGUAGE = new Set([
  'Corvane', 'Corvane v1.0.0', 'Kill switch', 'DNS', 'Reality', 'WebSocket', 'gRPC', 'WireGuard', 'VLESS',
  'vless-reality', 'English', 'Русский', 'Українська', 'Türkçe', '中文', 'Español', 'XXXX-XXXX-XXXX-XXXX',
  'NL-01', 'Streaming', 'Mbps',
]);
const FIGURE = /^[\d\s.:\-–—·/%,]*(ms)?$/;
// The country tiles' ISO 3166 codes.
const REGION_CODE = /^[A-Z]{2}$/;

/** Every text a user sees or hears on the page: text, names, hints and list entries. */
async function userTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found = new Set<string>();
    const walker = document.createTreeWalker(document.getElementById('root')!, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = (n.textContent ?? '').trim();
      const parent = n.parentElement;
      if (text && parent && parent.getClientRects().length > 0) found.add(text);
    }
    for (const el of document.querySelectorAll('#root [aria-label], #root [placeholder], #root [title]')) {
      for (const attr of ['aria-label', 'placeholder', 'title']) {
        const value = el.getAttribute(attr)?.trim();
        if (value) found.add(value);
      }
    }
    return [...found];
  });
}

describe('every text in the user\'s language', () => {
  for (const view of views) {
    it(`${view.name}: no English left in the five other languages`, async () => {
      const textsIn = async (language: string) => {
        const settings = JSON.stringify({ theme: 'dark', language });
        const stored = view.signedIn ? { ...session, vpn_settings: settings } : { vpn_settings: settings };
        const page = await openTunnelPage(app, view.path, stored, view.tunnel);
        await page.waitForSelector(view.ready);
        const texts = await userTexts(page);
        await page.close();
        return texts;
      };
      const english = new Set(await textsIn('en'));
      const left: string[] = [];
      for (const language of ['ru', 'uk', 'tr', 'zh', 'es']) {
        for (const text of await textsIn(language)) {
          if (english.has(text) && !SAME_IN_EVERY_LANGUAGE.has(text) && !FIGURE.test(text) && !REGION_CODE.test(text)) left.push(`${language}: ${text}`);
        }
      }
      assert.deepEqual(left, []);
    });
  }
});

describe('the connected dashboard in the 320 × 580 window', () => {
  it('shows Disconnect whole, without scrolling, in every language', async () => {
    const cut: string[] = [];
    for (const language of ['en', 'ru', 'uk', 'tr', 'zh', 'es']) {
      const settings = JSON.stringify({ theme: 'dark', language });
      const page = await openTunnelPage(app, '/', { ...session, vpn_settings: settings }, 'connected');
      await page.waitForSelector('.speed-row');
      await facesSettled(page);
      const fit = await page.evaluate(() => {
        const area = document.querySelector('.page-content')!;
        const button = document.querySelector('.main-action')!.getBoundingClientRect();
        const box = area.getBoundingClientRect();
        return { content: area.scrollHeight, area: area.clientHeight, bottom: button.bottom, areaBottom: box.bottom };
      });
      if (fit.content > fit.area || fit.bottom > fit.areaBottom) cut.push(`${language}: ${JSON.stringify(fit)}`);
      await page.close();
    }
    assert.deepEqual(cut, []);
  });
});

describe('the theme follows the system unless one is chosen', () => {
  for (const [scheme, stored, light] of [
    ['light', null, true],
    ['dark', null, false],
    ['light', 'system', true],
    ['light', 'dark', false],
    ['dark', 'light', true],
  ] as const) {
    it(`system ${scheme}, setting ${stored ?? 'none'}: ${light ? 'light' : 'dark'}`, async () => {
      const page = await app.browser.newPage({ ...PAGE_OPTIONS, colorScheme: scheme });
      const settings: Record<string, string> = stored ? { vpn_settings: JSON.stringify({ theme: stored }) } : {};
      await page.addInitScript(testHostScript(settings, figures));
      await page.goto(`${app.site.url}/login`);
      await page.waitForSelector('.login-page');
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('theme-light')), light);
      await page.close();
    });
  }
});
