// How long the servers list takes to load when every node request is slow: the page asks for
// all countries' nodes at once, so it should wait about one slow answer, not the sum of them.
// Compares against asking one country after another. Run: npx tsx bench/servers-load.ts

import { performance } from 'node:perf_hooks';
import { startStandIn } from '../tests/ui/service-harness';
import { type CountrySource, loadCountries } from '../ui/views/servers-logic';

const STALL_MS = 100;
const RUNS = 5;

(globalThis as { __SERVICE_BASE_URL__?: string }).__SERVICE_BASE_URL__ = 'http://127.0.0.1:0';
const { ApiClient } = await import('../ui/api');

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timeRuns(run: () => Promise<unknown>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    await run();
    times.push(performance.now() - start);
  }
  return median(times);
}

async function oneAfterAnother(source: CountrySource): Promise<void> {
  const names = (await source.listCountries()) as string[];
  for (const name of names) await source.listNodes(name);
}

const service = await startStandIn();
try {
  const client = new ApiClient(service.baseURL);
  const countries = (await client.listCountries()).length;
  await service.fault({ path: '/api/v1/nodes', stallMs: STALL_MS });
  const together = await timeRuns(() => loadCountries(client));
  const sequential = await timeRuns(() => oneAfterAnother(client));
  console.log(`servers list, ${countries} countries, each node answer delayed ${STALL_MS} ms, median of ${RUNS}:`);
  console.log(`  requests together (the page): ${together.toFixed(0)} ms`);
  console.log(`  one after another:            ${sequential.toFixed(0)} ms`);
} finally {
  await service.stop();
}
