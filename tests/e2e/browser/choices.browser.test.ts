// Every choice the user makes reaches vpn_connect, in chromium against the stand-in service:
// the picked country's best node, the chosen preset's rules, the chosen resolver; and the way
// out of a block, a cancel on the way, and each failure told with its cause and a next step.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { HEIGHT, WIDTH, overflowing, screenshotDir, startApp, type AppFixture } from './app-fixture';
import { testHostScript, type TestFigures } from './test-host';

// A back end for the page. vpn_connect answers after `delayMs`, or fails with `failWith`; with
// `block` the kill switch's block then holds (state "blocked", cause "failed"). Every change of
// state is pushed to the page as the host pushes the tunnel's transitions.
const tunnelSource = `(options) => {
  const base = window.corvane;
  const tunnel = { state: 'disconnected', server: null, protocol: null, blocked: false };
  const calls = [];
  window.__tunnel = { calls };
  let pending = null;
  const status = () => ({ state: tunnel.state, server: tunnel.server, protocol: tunnel.protocol, ip: null,
    uptime_secs: null, ...(tunnel.blocked ? { cause: 'failed', kill_switch_engaged: true } : {}) });
  const change = (fields) => {
    Object.assign(tunnel, fields);
    window.dispatchEvent(new CustomEvent('corvane:tunnel', { detail: status() }));
  };
  window.corvane = { ...base, invoke(command, args = {}) {
    calls.push({ command, args });
    if (command === 'vpn_status') return Promise.resolve(status());
    if (command === 'vpn_disconnect') {
      if (pending) pending('connection cancelled by a later request');
      change({ state: 'disconnected', server: null, protocol: null, blocked: false });
      return Promise.resolve('Disconnected');
    }
    if (command === 'vpn_connect') return new Promise((resolve, reject) => {
      pending = (text) => { clearTimeout(timer); pending = null; reject(text); };
      change({ state: 'connecting', server: args.params.server.name, protocol: args.params.protocol });
      const timer = setTimeout(() => {
        pending = null;
        if (options.failWith) {
          const blocked = options.block && args.kill_switch === true;
          change({ state: blocked ? 'blocked' : 'error', blocked });
          return reject(options.failWith);
        }
        change({ state: 'connected' });
        resolve('Connected to ' + args.params.server.name);
      }, options.delayMs);
    });
    return base.invoke(command, args);
  } };
}`;

interface TunnelOptions {
  delayMs?: number;
  failWith?: string | null;
  block?: boolean;
}

// Germany's Berlin node answers faster than its Frankfurt node.
const figures: TestFigures = { pings: { '203.0.113.21': 40, '203.0.113.22': 15, '203.0.113.11': 27 }, traffic: null };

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

async function open(path: string, stored: Record<string, string> = {}, tunnel: TunnelOptions = {}): Promise<Page> {
  const page = await app.browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
  await app.watchForeignRequests(page);
  await page.addInitScript(testHostScript({ ...session, ...stored }, figures));
  const options = { delayMs: 50, failWith: null, block: false, ...tunnel };
  await page.addInitScript(`(${tunnelSource})(${JSON.stringify(options)});`);
  await page.goto(app.site.url + path);
  await page.waitForSelector('#root > *');
  return page;
}

type Call = { command: string; args: { params?: Record<string, unknown>; kill_switch?: boolean } };
const calls = (page: Page, command: string) =>
  page.evaluate(
    (name) => (window as unknown as { __tunnel: { calls: Call[] } }).__tunnel.calls.filter((c) => c.command === name),
    command,
  );

const statusText = (page: Page) => page.locator('[role="status"]').innerText();

async function connect(page: Page): Promise<void> {
  await page.locator('.main-action', { hasText: 'Connect' }).click();
}

describe('the choices reach vpn_connect', () => {
  it('the picked country: its best node by one ping, named on the dashboard', async () => {
    const page = await open('/servers');
    await page.locator('.server-item', { hasText: 'Germany' }).click();
    await page.waitForURL((url) => url.pathname === '/');
    assert.equal(await page.locator('.feature-card-sub').first().innerText(), 'Germany');
    await page.locator('.main-action:not([disabled])').waitFor();
    await connect(page);
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent === 'Protected');
    const [call] = await calls(page, 'vpn_connect');
    assert.equal((call.args.params!.server as { name: string }).name, 'DE-02');
    assert.equal(await page.locator('.server-name').innerText(), 'DE-02');
    // Picking another country while connected moves the tunnel there without a question.
    await page.locator('.feature-card').first().click();
    await page.locator('.server-item', { hasText: 'Netherlands' }).click();
    await page.waitForFunction(() => document.querySelector('.server-name')?.textContent === 'NL-01');
    assert.deepEqual(
      (await page.evaluate(() => (window as unknown as { __tunnel: { calls: Call[] } }).__tunnel.calls))
        .map((c) => c.command)
        .filter((c) => c === 'vpn_connect' || c === 'vpn_disconnect'),
      ['vpn_connect', 'vpn_disconnect', 'vpn_connect'],
    );
    await page.close();
  });

  it('the chosen preset: its rules as preset_rules, its name on the routing card', async () => {
    const page = await open('/presets');
    await page.locator('.preset-item', { hasText: 'Bypass LAN' }).click();
    const streaming = page.locator('.preset-item', { hasText: 'Streaming' });
    assert.match(await streaming.innerText(), /Cannot be applied: the service gives no rules for it/);
    assert.equal(await streaming.isDisabled(), true);
    await page.locator('.back-btn').click();
    assert.equal(await page.locator('.feature-card-sub').nth(1).innerText(), 'Bypass LAN');
    await page.locator('.main-action:not([disabled])').waitFor();
    await connect(page);
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent === 'Protected');
    const [call] = await calls(page, 'vpn_connect');
    assert.deepEqual(
      call.args.params!.preset_rules,
      ['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', 'fc00::/7'].map((value) => ({ rule_type: 'ip_cidr', value, action: 'direct' })),
    );
    await page.close();
  });

  it('the chosen resolver: a custom address as dns_server, anything else refused', async () => {
    const page = await open('/settings');
    const dnsRow = page.locator('.settings-row', { hasText: 'DNS' });
    await dnsRow.locator('select').selectOption('custom');
    const field = page.getByRole('textbox', { name: 'DNS server address' });
    await field.fill('resolver.example');
    await page.getByText('Use this server').click();
    assert.equal(await page.getByRole('alert').innerText(), 'Enter an IP address, such as 9.9.9.9 or 2620:fe::fe');
    await field.fill('9.9.9.9');
    await page.getByText('Use this server').click();
    await page.getByText('In use from the next connection').waitFor();
    await page.locator('.back-btn').click();
    await page.locator('.main-action:not([disabled])').waitFor();
    await connect(page);
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent === 'Protected');
    const [call] = await calls(page, 'vpn_connect');
    assert.equal(call.args.params!.dns_server, '9.9.9.9');
    await page.close();
  });
});

describe('a way out', () => {
  it('blocked: its own look and cause, never "IP exposed"; Disconnect lifts it, try again connects', async () => {
    const page = await open('/', {}, { failWith: 'sing-box exited during start-up: exit code 1', block: true });
    await page.locator('.main-action:not([disabled])').waitFor();
    await connect(page);
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent === 'Blocked — no internet');
    assert.equal(await page.locator('.ip-badge').innerText(), 'Traffic blocked');
    assert.match(await page.locator('.blocked-cause').innerText(), /^The connection failed\. The kill switch keeps all traffic/);
    assert.equal(await page.locator('.failure-reason').innerText(), 'The tunnel program refused the connection: exit code 1');
    await page.screenshot({ path: join(screenshotDir, 'dashboard-blocked-dark.png') });
    // Both ways out stay inside the window.
    assert.deepEqual(await overflowing(page), []);

    const before = (await calls(page, 'vpn_connect')).length;
    await page.locator('.blocked-actions button', { hasText: 'Try again' }).click();
    await page.waitForFunction((n) => (window as unknown as { __tunnel: { calls: Call[] } }).__tunnel.calls.filter((c) => c.command === 'vpn_connect').length > n, before);
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent === 'Blocked — no internet');

    await page.locator('.blocked-actions button', { hasText: 'Disconnect' }).click();
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent === 'Unprotected');
    assert.equal((await calls(page, 'vpn_disconnect')).length, 1);
    assert.equal(await page.locator('.ip-badge').innerText(), 'IP exposed');
    assert.equal(await page.locator('.blocked-panel').count(), 0);
    await page.close();
  });

  it('cancel while connecting: nothing more is tried and the page is idle again', async () => {
    const page = await open('/', {}, { delayMs: 60_000 });
    await page.locator('.main-action:not([disabled])').waitFor();
    await connect(page);
    await page.locator('.main-action', { hasText: 'Cancel' }).click();
    await page.waitForFunction(() => document.querySelector('.main-action')?.textContent === 'Connect');
    assert.equal(await statusText(page), 'Unprotected');
    assert.equal((await calls(page, 'vpn_connect')).length, 1);
    assert.equal((await calls(page, 'vpn_disconnect')).length, 1);
    await page.close();
  });
});

describe('every failure says why and what to do', () => {
  for (const [language, missing] of [
    ['en', 'The tunnel program sing-box is missing. Put it here: /usr/lib/corvane/sing-box'],
    ['ru', 'Нет программы туннеля sing-box. Поместите её сюда: /usr/lib/corvane/sing-box'],
  ]) {
    it(`tunnel program missing (${language})`, async () => {
      const settings = JSON.stringify({ language, killSwitch: false, protocol: 'reality' });
      const page = await open('/', { vpn_settings: settings }, { failWith: 'sing-box not found at: /usr/lib/corvane/sing-box' });
      await page.locator('.main-action:not([disabled])').waitFor();
      await page.locator('.main-action').click();
      await page.locator('.failure-reason').waitFor();
      assert.equal(await page.locator('.failure-reason').innerText(), missing);
      await page.close();
    });
  }

  for (const [language, text] of [
    ['en', 'Cannot reach the Corvane service. Check your internet connection and try again.'],
    ['es', 'No se puede contactar con el servicio Corvane. Comprueba tu conexión a internet e inténtalo de nuevo.'],
  ]) {
    it(`service unreachable at sign-in (${language})`, async () => {
      await app.service.fault({ path: '/api/v1/auth/login', close: true, times: 1 });
      const page = await open('/login', { vpn_token: '', vpn_settings: JSON.stringify({ language }) });
      await page.locator('.input-field').fill('1234-5678');
      await page.locator('.login-submit').click();
      await page.locator('.error-msg').waitFor();
      assert.equal(await page.locator('.error-msg').innerText(), text);
      await page.close();
    });
  }

  for (const [language, text] of [
    ['en', 'This account number is not valid. Check it, or create a new account.'],
    ['tr', 'Bu hesap numarası geçerli değil. Kontrol edin ya da yeni bir hesap oluşturun.'],
  ]) {
    it(`account number invalid (${language})`, async () => {
      const page = await open('/login', { vpn_token: '', vpn_settings: JSON.stringify({ language }) });
      await page.locator('.input-field').fill('0000-0000');
      await page.locator('.login-submit').click();
      await page.locator('.error-msg').waitFor();
      assert.equal(await page.locator('.error-msg').innerText(), text);
      await page.close();
    });
  }

  it('service unreachable on the servers view: said so, no made-up list, a retry', async () => {
    await app.service.fault({ path: '/api/v1/nodes/countries', close: true, times: 1 });
    const page = await open('/servers');
    await page.getByText('Cannot reach the Corvane service. Check your internet connection and try again.').waitFor();
    assert.equal(await page.locator('.server-item').count(), 0);
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.locator('.server-item').first().waitFor();
    assert.equal(await page.locator('.server-item').count(), 6);
    await page.close();
  });
});
