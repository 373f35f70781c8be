// The build output the desktop program embeds: one page, one script, one style sheet, the two
// images, the faces and the five languages other than English, referring to each other by absolute path so the page loads at any address.

import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, it } from 'node:test';
import { facesSettled, startApp, type AppFixture } from './app-fixture';

let app: AppFixture;

before(async () => {
  app = await startApp();
});

after(async () => {
  await app?.close();
});

it('holds exactly the page, its script, its style sheet, two images, the faces and the languages', async () => {
  assert.deepEqual((await readdir(app.dist)).sort(), ['app.css', 'app.js', 'bridge.js', 'favicon.svg', 'fonts', 'fonts.css', 'icon.png', 'index.html', 'lang']);
  assert.deepEqual((await readdir(join(app.dist, 'lang'))).sort(), ['es.js', 'ru.js', 'tr.js', 'uk.js', 'zh.js']);
  const faces = (await readdir(join(app.dist, 'fonts'))).sort();
  const expected = [
    ...['latin', 'latin-ext'].flatMap((s) => [300, 400, 500, 600, 700].map((w) => `outfit-${s}-${w}-normal.woff2`)),
    ...['cyrillic', 'latin', 'latin-ext'].flatMap((s) => [400, 500].map((w) => `jetbrains-mono-${s}-${w}-normal.woff2`)),
    'LICENSE-jetbrains-mono.txt',
    'LICENSE-outfit.txt',
  ].sort();
  assert.deepEqual(faces, expected);
});

it('puts its content security policy before anything it loads', async () => {
  const html = await readFile(join(app.dist, 'index.html'), 'utf8');
  const head = html.slice(html.indexOf('<head>') + '<head>'.length).trimStart();
  assert.match(head, /^<meta http-equiv="Content-Security-Policy" content="[^"]*connect-src ([^;"]+)/);
  assert.equal(/connect-src ([^;"]+)/.exec(head)?.[1], new URL(app.service.baseURL).origin);
});

it('refers to its own files by absolute path and carries the service address it was built for', async () => {
  const html = await readFile(join(app.dist, 'index.html'), 'utf8');
  const local = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]!).filter((u) => !u.startsWith('https://'));
  assert.deepEqual(local.sort(), ['/app.css', '/app.js', '/favicon.svg', '/icon.png']);
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<title>Corvane<\/title>/);
  assert.match(html, /<div id="root"><\/div>/);
  const script = await readFile(join(app.dist, 'app.js'), 'utf8');
  assert.ok(script.includes(app.service.baseURL), 'the stand-in address is built in');
});

it('loads with no failed request of its own', async () => {
  const page = await app.browser.newPage();
  const failed: string[] = [];
  page.on('requestfailed', (r) => void (r.url().startsWith(app.site.url) && failed.push(r.url())));
  page.on('response', (r) => void (r.url().startsWith(app.site.url) && r.status() >= 400 && failed.push(r.url())));
  await app.watchForeignRequests(page);
  await page.goto(`${app.site.url}/index.html`);
  await page.waitForSelector('.login-page');
  await facesSettled(page);
  assert.deepEqual(failed, []);
  assert.equal(new URL(page.url()).pathname, '/login');
  await page.close();
});
