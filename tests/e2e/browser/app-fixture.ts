// Everything a browser test needs: a stand-in service over plain HTTP, the interface built
// against it, a static server for the build, and Debian's chromium.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { startStandIn, type StandIn } from '../../ui/service-harness';
import { serveFolder, type StaticServer } from './static-server';
import { hostStateKey, noFigures, testHostScript, type TestFigures, type TestHostState } from './test-host';

const root = fileURLToPath(new URL('../../..', import.meta.url));
export const screenshotDir = join(process.env.ARTIFACTS ?? join(root, 'artifacts'), 'browser');

export const WIDTH = 320;
export const HEIGHT = 580;

export interface AppFixture {
  service: StandIn;
  /** The folder the interface was built into. */
  dist: string;
  site: StaticServer;
  browser: Browser;
  fontRequests: string[];
  open(path?: string, stored?: Record<string, string>, figures?: TestFigures): Promise<Page>;
  close(): Promise<void>;
}

function build(outDir: string, serviceURL: string): Promise<void> {
  const vite = join(root, 'node_modules/.bin/vite');
  const args = ['build', '--config', 'ui/vite.config.ts', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'];
  const env = { ...process.env, CORVANE_SERVICE_BASE_URL: serviceURL };
  return new Promise((resolve, reject) => {
    const child = spawn(vite, args, { cwd: root, env, stdio: 'inherit' });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`vite build exited with ${code}`))));
  });
}

export async function startApp(): Promise<AppFixture> {
  const service = await startStandIn();
  const dist = await mkdtemp(join(tmpdir(), 'corvane-ui-'));
  await build(dist, service.baseURL);
  const site = await serveFolder(dist);
  await mkdir(screenshotDir, { recursive: true });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'],
  });
  const fontRequests: string[] = [];

  const open = async (path = '/', stored: Record<string, string> = {}, figures: TestFigures = noFigures) => {
    const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    // Nothing leaves the machine: the font service is refused, so the fallback faces show.
    await page.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) => {
      fontRequests.push(route.request().url());
      return route.abort();
    });
    await page.addInitScript(testHostScript(stored, figures));
    await page.goto(site.url + path);
    await page.waitForSelector('#root > *');
    return page;
  };

  const close = async () => {
    await browser.close();
    await site.close();
    await service.stop();
    await rm(dist, { recursive: true, force: true });
  };

  return { service, dist, site, browser, fontRequests, open, close };
}

export async function hostState(page: Page): Promise<TestHostState> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), hostStateKey);
}

/** Elements that reach outside the 320 × 580 page or whose content is wider than their box. */
export function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(
    ({ width, height }) => {
      const found: string[] = [];
      for (const el of document.querySelectorAll<HTMLElement>('#root *')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const name = `${el.tagName.toLowerCase()}.${el.getAttribute('class') ?? ''} "${(el.textContent ?? '').slice(0, 30)}"`;
        if (r.left < -0.5 || r.top < -0.5 || r.right > width + 0.5 || r.bottom > height + 0.5) found.push(`outside: ${name}`);
        if (!(el instanceof SVGElement) && el.scrollWidth > el.clientWidth + 1) found.push(`too wide: ${name}`);
      }
      return found;
    },
    { width: WIDTH, height: HEIGHT },
  );
}
