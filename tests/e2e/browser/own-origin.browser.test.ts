// The page asks nothing of anyone but the program and the service: every view is walked with
// any other request refused and recorded, the page's own policy is shown to refuse such requests
// by itself, and the faces come from the page's own files once the first frame is up.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { facesSettled, startApp, type AppFixture } from './app-fixture';

// Another origin on this machine: nothing listens there, and nothing must try.
const FOREIGN = 'http://127.0.0.2:9';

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

/** The page's own files it fetched, as paths. */
function ownFiles(page: Page): Promise<string[]> {
  return page.evaluate((origin) => {
    return performance
      .getEntriesByType('resource')
      .map((e) => e.name)
      .filter((name) => name.startsWith(origin))
      .map((name) => new URL(name).pathname);
  }, app.site.url);
}

describe('requests', () => {
  it('records a request to another origin (the watch works)', async () => {
    const page = await app.browser.newPage();
    await app.watchForeignRequests(page);
    await page.setContent(`<img src="${FOREIGN}/probe.png">`);
    await page.waitForFunction(() => document.querySelector('img')?.complete);
    assert.deepEqual(app.foreignRequests.splice(0), [`${FOREIGN}/probe.png`]);
    await page.close();
  });

  const views = [
    { path: '/login', signedIn: false, loaded: '.login-page' },
    { path: '/', signedIn: true, loaded: '.app .header' },
    { path: '/servers', signedIn: true, loaded: '.server-item' },
    { path: '/presets', signedIn: true, loaded: '.preset-item' },
    { path: '/settings', signedIn: true, loaded: '.account-status.active' },
  ];

  it('asks nothing of anyone but its own origin and the service, on any view, faces included', async () => {
    for (const { path, signedIn, loaded } of views) {
      const page = await app.open(path, signedIn ? session : {});
      await page.waitForSelector(loaded);
      await facesSettled(page);
      const own = await ownFiles(page);
      assert.ok(own.includes('/fonts.css'), `${path}: the faces' style sheet comes from the page's origin`);
      assert.ok(own.some((p) => p.startsWith('/fonts/outfit-latin-')), `${path}: so do the faces: ${own.join(' ')}`);
      await page.close();
    }
    assert.deepEqual(app.foreignRequests, []);
  });
});

describe('content security policy', () => {
  it('refuses a connection, a script, a style sheet and an image from elsewhere by itself', async () => {
    const page = await app.open('/login');
    await page.waitForSelector('.login-page');
    const outcome = await page.evaluate(async (foreign) => {
      const refused: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) => refused.push(e.effectiveDirective));
      const fetched = await fetch(`${foreign}/x`).then(
        () => 'sent',
        () => 'refused',
      );
      const image = new Image();
      image.src = `${foreign}/x.png`;
      await new Promise((resolve) => (image.onload = image.onerror = resolve));
      const sheet = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: `${foreign}/x.css` });
      document.head.append(sheet);
      await new Promise((resolve) => (sheet.onload = sheet.onerror = resolve));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.head.append(inline);
      // Violation reports are queued as tasks of their own.
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { fetched, inlineRan: '__inlineRan' in window, refused: refused.sort() };
    }, FOREIGN);
    assert.deepEqual(outcome, {
      fetched: 'refused',
      inlineRan: false,
      refused: ['connect-src', 'img-src', 'script-src-elem', 'style-src-elem'],
    });
    // Refused by the page itself: none of them reached the network.
    assert.deepEqual(app.foreignRequests, []);
    await page.close();
  });

  it('lets the page reach the service and nothing of its own is refused', async () => {
    const page = await app.browser.newPage();
    await app.watchForeignRequests(page);
    await page.addInitScript(`
      window.__refused = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.effectiveDirective + ' ' + e.blockedURI));
    `);
    await page.goto(`${app.site.url}/login`);
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/v1/auth/register'));
    await page.click('button.btn-outline');
    assert.ok((await answer).ok());
    await page.waitForSelector('.app .header');
    await facesSettled(page);
    assert.deepEqual(await page.evaluate(() => (window as unknown as { __refused: string[] }).__refused), []);
    await page.close();
  });
});

describe('faces', () => {
  it('loads both faces after the first paint, with the swap rule, Cyrillic included', async () => {
    const settings = JSON.stringify({ theme: 'dark', language: 'uk' });
    const page = await app.open('/', { ...session, vpn_settings: settings });
    await page.waitForSelector('.app .header');
    await facesSettled(page);
    const seen = await page.evaluate(async () => {
      const cyrillic = await document.fonts.load('400 12px "JetBrains Mono"', 'Ж');
      const faces = [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ''), weight: f.weight, display: f.display }));
      const paint = performance.getEntriesByName('first-paint')[0]?.startTime;
      const sheet = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/fonts.css'))?.startTime;
      return {
        faces,
        cyrillicLoaded: cyrillic.some((f) => f.status === 'loaded' && /U\+400-45F/i.test(f.unicodeRange)),
        bodyFaceLoaded: document.fonts.check('600 15px Outfit', 'Corvane'),
        mono: getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim().replace(/"/g, "'"),
        paint,
        sheet,
      };
    });
    const weights = (family: string) => [...new Set(seen.faces.filter((f) => f.family === family).map((f) => f.weight))].sort();
    assert.deepEqual(weights('Outfit'), ['300', '400', '500', '600', '700']);
    assert.deepEqual(weights('JetBrains Mono'), ['400', '500']);
    assert.deepEqual([...new Set(seen.faces.map((f) => f.display))], ['swap']);
    assert.equal(seen.bodyFaceLoaded, true);
    assert.equal(seen.cyrillicLoaded, true);
    assert.equal(seen.mono, "'JetBrains Mono', monospace");
    assert.ok(seen.paint !== undefined && seen.sheet !== undefined, 'first paint and the faces are both timed');
    assert.ok(seen.sheet >= seen.paint, `the faces were asked for at ${seen.sheet} ms, before the first paint at ${seen.paint} ms`);
    assert.deepEqual(app.foreignRequests, []);
    await page.close();
  });
});
