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
/** The window's size, on a system that prefers dark: the theme follows the system unless chosen. */
export const PAGE_OPTIONS = { viewport: { width: WIDTH, height: HEIGHT }, colorScheme: 'dark' } as const;

export interface AppFixture {
  service: StandIn;
  /** The folder the interface was built into. */
  dist: string;
  site: StaticServer;
  browser: Browser;
  /** Every request of a page opened here that went anywhere but its own origin or the service's. */
  foreignRequests: string[];
  /** Refuses and records such requests of `page` (open() does it for its pages). */
  watchForeignRequests(page: Page): Promise<void>;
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
  const foreignRequests: string[] = [];
  const ownOrigins = [new URL(site.url).origin, new URL(service.baseURL).origin];

  // The page is refused anything else before it leaves the machine, and the test sees it.
  const watchForeignRequests = async (page: Page) => {
    await page.route(
      (url) => !ownOrigins.includes(url.origin),
      (route) => {
        foreignRequests.push(route.request().url());
        return route.abort();
      },
    );
    page.on('websocket', (socket) => void foreignRequests.push(socket.url()));
  };

  const open = async (path = '/', stored: Record<string, string> = {}, figures: TestFigures = noFigures) => {
    const page = await browser.newPage(PAGE_OPTIONS);
    await watchForeignRequests(page);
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

  return { service, dist, site, browser, foreignRequests, watchForeignRequests, open, close };
}

export async function hostState(page: Page): Promise<TestHostState> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), hostStateKey);
}

/** Waits until the faces' style sheet is in and every face the page uses has loaded. */
export async function facesSettled(page: Page): Promise<void> {
  await page.waitForFunction(() => [...document.styleSheets].some((s) => s.href?.endsWith('/fonts.css')));
  // A layout first, so the faces the text needs have started loading when `ready` is read.
  await page.evaluate(() => document.body.offsetHeight && document.fonts.ready.then(() => undefined));
}

/**
 * Elements that reach outside the 320 × 580 page or whose content is wider than their box,
 * measured with the page's own faces (they come after the first paint and change the widths).
 */
export async function overflowing(page: Page): Promise<string[]> {
  await facesSettled(page);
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
