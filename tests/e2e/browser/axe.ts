// Runs axe-core inside a page and sums up what it found. The script is evaluated through the
// browser's own debugging channel, so the page's content security policy does not refuse it.

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const require = createRequire(import.meta.url);
let source: Promise<string> | undefined;

function axeSource(): Promise<string> {
  source ??= readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  return source;
}

export interface AxeFinding {
  id: string;
  impact: string;
  nodes: number;
  targets: string[];
}

/** Every violation axe finds in the page as it stands, with the elements it names. */
export async function axeViolations(page: Page): Promise<AxeFinding[]> {
  const present = await page.evaluate(() => 'axe' in window);
  if (!present) await page.evaluate(await axeSource());
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(c: Document, o: object): Promise<{ violations: unknown[] }> } }).axe;
    const { violations } = await axe.run(document, { resultTypes: ['violations'] });
    return (violations as Array<{ id: string; impact: string | null; nodes: Array<{ target: unknown[] }> }>).map((v) => ({
      id: v.id,
      impact: v.impact ?? 'unknown',
      nodes: v.nodes.length,
      targets: v.nodes.map((n) => n.target.map(String).join(' ')),
    }));
  });
}

export const blocking = (f: AxeFinding) => f.impact === 'serious' || f.impact === 'critical';

export function describeFindings(findings: AxeFinding[]): string {
  return findings.map((f) => `${f.impact} ${f.id} ×${f.nodes}: ${f.targets.slice(0, 4).join(', ')}`).join('\n');
}
