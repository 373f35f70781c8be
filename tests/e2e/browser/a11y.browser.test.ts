// Every view in chromium through axe-core, in both themes and in a language other than
// English: no serious or critical finding may be left. The connected dashboard is reached
// through a test back end that reports a running tunnel.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { HEIGHT, WIDTH, facesSettled, startApp, type AppFixture } from './app-fixture';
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
  const page = await fixture.browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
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
