// The real dashboard in chromium: signing in, connecting through the stand-in service with a
// test back end whose tunnel takes a moment to come up, the connected look, losing the tunnel,
// and disconnecting. Screenshots of both looks in both themes go to the artifacts.

import assert from 'node:assert/strict';
import { after, before, describe, it, type TestContext } from 'node:test';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { HEIGHT, WIDTH, facesSettled, screenshotDir, startApp, type AppFixture, PAGE_OPTIONS } from './app-fixture';
import { testHostScript, type TestFigures } from './test-host';

const CONNECT_DELAY_MS = 700;

// A back end for the page: the three tunnel commands over a remembered state, every change
// pushed to the page as the host pushes the tunnel's transitions. vpn_connect answers only after
// a delay, so the progress texts can be seen; lose() does what the back end does when the
// running tunnel goes: it starts it again and says so.
const tunnelSource = `(delayMs) => {
  const base = window.corvane;
  const tunnel = { state: 'disconnected', server: null, protocol: null };
  const status = () => ({ ...tunnel, ip: null, uptime_secs: null });
  const change = (fields) => {
    Object.assign(tunnel, fields);
    window.dispatchEvent(new CustomEvent('corvane:tunnel', { detail: status() }));
  };
  let pending = null;
  window.__tunnel = { calls: [], lose() { change({ state: 'reconnecting', attempt: 1 }); } };
  window.corvane = { ...base, invoke(command, args = {}) {
    window.__tunnel.calls.push({ command, args });
    if (command === 'vpn_status') return Promise.resolve(status());
    if (command === 'vpn_disconnect') {
      if (pending) pending();
      change({ state: 'disconnected', server: null, protocol: null, attempt: undefined });
      return Promise.resolve('Disconnected');
    }
    if (command === 'vpn_connect') return new Promise((resolve, reject) => {
      change({ state: 'connecting', server: args.params.server.name, protocol: args.params.protocol });
      const timer = setTimeout(() => {
        pending = null;
        change({ state: 'connected' });
        resolve('Connected to ' + args.params.server.name);
      }, delayMs);
      pending = () => {
        clearTimeout(timer);
        pending = null;
        reject('connection cancelled by a later request');
      };
    });
    return base.invoke(command, args);
  } };
}`;

let app: AppFixture;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

// The back end measures 27 ms to the Amsterdam node and sees 1.25 MB down and 0.25 MB up
// through the tunnel interface between two samples.
const measuring: TestFigures = {
  pings: { '203.0.113.11': 27 },
  traffic: { rx_bytes: 0, tx_bytes: 0, rx_step: 1_250_000, tx_step: 250_000 },
};

async function openWithTunnel(path: string, stored: Record<string, string> = {}, figures = measuring): Promise<Page> {
  const page = await app.browser.newPage(PAGE_OPTIONS);
  await app.watchForeignRequests(page);
  await page.addInitScript(testHostScript(stored, figures));
  await page.addInitScript(`(${tunnelSource})(${CONNECT_DELAY_MS});`);
  await page.goto(app.site.url + path);
  await page.waitForSelector('#root > *');
  return page;
}

const text = (page: Page, selector: string) => page.locator(selector).innerText();

async function connectCalls(page: Page) {
  return page.evaluate(() =>
    (window as unknown as { __tunnel: { calls: Array<{ command: string; args: { params?: unknown } }> } }).__tunnel.calls.filter(
      (c) => c.command === 'vpn_connect',
    ),
  );
}

/**
 * Elements whose box reaches past the page's sides, or whose text is wider than its box. Text
 * that the styles cut with an ellipsis is listed apart: it stays inside, but the user sees less.
 */
async function widthProblems(page: Page): Promise<{ overflow: string[]; clipped: string[] }> {
  await facesSettled(page); // the widths are the faces'
  return page.evaluate((width) => {
    const overflow: string[] = [];
    const clipped: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>('#root *')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const name = `${el.getAttribute('class') ?? el.tagName} "${(el.textContent ?? '').slice(0, 30)}"`;
      if (r.left < -0.5 || r.right > width + 0.5) overflow.push(`outside: ${name}`);
      if (el instanceof SVGElement || el.scrollWidth <= el.clientWidth + 1) continue;
      (getComputedStyle(el).textOverflow === 'ellipsis' ? clipped : overflow).push(name);
    }
    return { overflow, clipped };
  }, WIDTH);
}

async function expectFits(t: TestContext, page: Page, what: string) {
  const { overflow, clipped } = await widthProblems(page);
  assert.deepEqual(overflow, [], what);
  if (clipped.length > 0) t.diagnostic(`${what}: cut with an ellipsis: ${clipped.join(', ')}`);
}

async function shoot(page: Page, name: string) {
  await page.mouse.move(0, HEIGHT - 1); // no hover look in the picture
  await page.waitForTimeout(500); // let the 0.4 s colour transitions finish
  await page.screenshot({ path: join(screenshotDir, `dashboard-${name}.png`) });
}

describe('dashboard', () => {
  it('signs in, connects with progress, shows the connected look, and disconnects', async () => {
    const page = await openWithTunnel('/');
    await page.click('button.btn-outline'); // create an account
    await page.waitForURL((url) => url.pathname === '/');
    await page.waitForSelector('.main-action:not([disabled])'); // the node list has arrived
    assert.equal(await text(page, '.status-label'), 'Unprotected');
    assert.equal(await text(page, '.main-action'), 'Connect');
    assert.deepEqual((await widthProblems(page)).overflow, []);
    await shoot(page, 'not-connected-dark');

    await page.click('.main-action');
    await page.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Trying Reality...');
    // The walk can be stopped while it runs; the kill switch (on by default) blocks meanwhile.
    assert.equal(await text(page, '.main-action'), 'Cancel');
    assert.equal(await page.locator('.main-action').isDisabled(), false);
    assert.equal(await page.locator('.power-btn').isDisabled(), true);
    assert.equal(await text(page, '.ip-badge'), 'Traffic blocked');

    await page.waitForSelector('.speed-row');
    assert.equal(await text(page, '.status-label'), 'Protected');
    assert.equal(await text(page, '.server-name'), 'NL-01');
    await page.waitForFunction(() => document.querySelector('.meta-latency')?.textContent === '27ms');
    assert.match(await text(page, '.meta-row'), /^00:0\d\s*27ms\s*vless-reality$/);
    assert.equal(await text(page, '.ip-badge'), '203.0.113.11');
    assert.equal(await page.locator('.ip-dot').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(0, 214, 126)');
    assert.equal(await text(page, '.main-action'), 'Disconnect');
    const [connect] = await connectCalls(page);
    const { protocol, transport, server } = connect.args.params as { protocol: string; transport: string; server: { host: string; port: number } };
    assert.deepEqual([protocol, transport, server.host, server.port], ['vless', 'reality', '203.0.113.11', 443]);
    await page.waitForFunction(() => document.querySelector('.meta-elapsed')?.textContent === '00:02');
    // Rates come from the page's own clock between two samples, so only their form is fixed;
    // 1.25 MB a second is 10 Mbps.
    const speeds = await page.locator('.speed-value').allInnerTexts();
    assert.equal(speeds.length, 2);
    for (const speed of speeds) assert.match(speed, /^\d+\.\d Mbps$/);
    const [down, up] = speeds.map((v) => parseFloat(v));
    assert.ok(down > 3 && down < 30, `download ${down}`);
    assert.ok(up > 0.5 && up < 6, `upload ${up}`);
    assert.deepEqual((await widthProblems(page)).overflow, []);
    await shoot(page, 'connected-dark');

    await page.click('.main-action');
    await page.waitForSelector('.speed-row', { state: 'detached' });
    assert.equal(await text(page, '.status-label'), 'Unprotected');
    assert.equal(await text(page, '.server-name'), 'Not connected');
    assert.equal(await text(page, '.ip-badge'), 'IP exposed');
    await page.close();
  });

  it('shows "--" for figures the back end cannot measure', async () => {
    const { token } = await app.service.createAccount();
    const page = await openWithTunnel('/', { vpn_token: token }, { pings: {}, traffic: null });
    await page.waitForSelector('.main-action:not([disabled])');
    await page.click('.power-btn');
    await page.waitForSelector('.speed-row');
    await page.waitForFunction(() => document.querySelector('.meta-elapsed')?.textContent === '00:02');
    assert.deepEqual(await page.locator('.speed-value').allInnerTexts(), ['-- Mbps', '-- Mbps']);
    assert.match(await text(page, '.meta-row'), /^00:0\d\s*--\s*vless-reality$/);
    assert.equal(await text(page, '.ip-badge'), '--');
    await page.close();
  });

  it('follows a lost tunnel as the back end brings it back, with Disconnect to end that', async () => {
    const { token } = await app.service.createAccount();
    const page = await openWithTunnel('/', { vpn_token: token });
    await page.waitForSelector('.main-action:not([disabled])');
    await page.click('.power-btn');
    await page.waitForSelector('.speed-row');
    await page.evaluate(() => (window as unknown as { __tunnel: { lose(): void } }).__tunnel.lose());
    await page.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Reconnecting… (attempt 1)', null, { timeout: 5000 });
    assert.equal(await page.locator('.speed-row').count(), 0);
    assert.equal(await text(page, '.main-action'), 'Disconnect');
    await page.click('.main-action');
    await page.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Unprotected');
    assert.equal(await text(page, '.main-action'), 'Connect');
    assert.equal(await text(page, '.server-name'), 'Not connected');
    await page.close();
  });

  it('goes back to Connect, trying nothing more, when the tray\'s Disconnect overtakes the connect', async () => {
    const { token } = await app.service.createAccount();
    const page = await openWithTunnel('/', { vpn_token: token });
    await page.waitForSelector('.main-action:not([disabled])');
    await page.click('.main-action');
    await page.waitForFunction(() => document.querySelector('.status-label')?.textContent === 'Trying Reality...');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvane:tray', { detail: 'disconnect' })));
    await page.waitForSelector('.main-action:not([disabled])');
    await page.waitForFunction(() => document.querySelector('.main-action')?.textContent === 'Connect');
    assert.equal(await text(page, '.status-label'), 'Unprotected');
    assert.equal(await text(page, '.server-name'), 'Not connected');
    // Long enough for a second transport's configuration and connect to have been asked.
    await page.waitForTimeout(1000);
    assert.equal((await connectCalls(page)).length, 1);
    assert.equal(await text(page, '.status-label'), 'Unprotected');
    await page.close();
  });

  it('keeps to 320 px in every language and in the light theme', async (t) => {
    const { token } = await app.service.createAccount();
    for (const language of ['en', 'ru', 'uk', 'tr', 'zh', 'es']) {
      const theme = language === 'en' ? 'light' : 'dark';
      const page = await openWithTunnel('/', { vpn_token: token, vpn_settings: JSON.stringify({ language, theme }) });
      await page.waitForSelector('.main-action:not([disabled])');
      await expectFits(t, page, `${language} not connected`);
      if (theme === 'light') await shoot(page, 'not-connected-light');
      await page.click('.power-btn');
      await page.waitForSelector('.speed-row');
      await expectFits(t, page, `${language} connected`);
      if (theme === 'light') await shoot(page, 'connected-light');
      await page.close();
    }
  });
});
