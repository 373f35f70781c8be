// The same built interface in Debian's chromium in app mode, with the test bridge of
// test_bridge.js (vpn_status answered as disconnected, signed in so the dashboard shows). Prints
// "ready" once the dashboard has its node list, then stays until its input closes, so the
// caller can measure the browser's process tree meanwhile.
//
// Usage: tsx bench/program/chromium-app.ts UI_DIST USER_DATA_DIR TOKEN

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveFolder } from '../../tests/e2e/browser/static-server';

const bridge = readFileSync(fileURLToPath(new URL('./test_bridge.js', import.meta.url)), 'utf8');

async function main(): Promise<void> {
  const [dist, userDataDir, token] = process.argv.slice(2);
  if (!dist || !userDataDir || !token) throw new Error('usage: chromium-app.ts UI_DIST USER_DATA_DIR TOKEN');
  const site = await serveFolder(dist);
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', `--app=${site.url}/`],
    viewport: { width: 320, height: 580 },
    ignoreHTTPSErrors: true, // the stand-in service's own certificate, as the test build trusts it
  });
  await context.addInitScript(`(${bridge})(${JSON.stringify(token)});`);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${site.url}/`); // again, now with the bridge in place from the first script
  await page.waitForSelector('.main-action:not([disabled])', { timeout: 30000 });
  console.log('ready');
  process.stdin.resume();
  await new Promise((resolve) => process.stdin.once('end', resolve));
  await context.close();
  await site.close();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
