// What the connection procedure itself costs, without the tunnel program: the service round
// trips and link parsing per transport tried, against the stand-in service on loopback with a
// back end that answers at once. Also the cost of one share-link parse.
// Run: npx tsx bench/connect-procedure.ts

import { performance } from 'node:perf_hooks';
import { startStandIn } from '../tests/ui/service-harness';

const RUNS = 20;
const PARSES = 100_000;

(globalThis as { __SERVICE_BASE_URL__?: string }).__SERVICE_BASE_URL__ = 'http://127.0.0.1:0';
const { ApiClient } = await import('../ui/api');
const { createDashboardOpening, parseShareLink } = await import('../ui/connect');
const { translate } = await import('../ui/i18n');
const { AppStore } = await import('../ui/store');

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const quiet = { warn: () => {}, error: () => {} };

async function timeConnect(client: InstanceType<typeof ApiClient>, refuse: boolean): Promise<number> {
  const [node] = await client.listNodes();
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const invoke = async (command: string) => {
      if (command === 'vpn_connect' && refuse) throw 'refused';
      return 'ok';
    };
    const deps = { store: new AppStore(), api: client, invoke, translate, readLastServer: () => null, log: quiet };
    const opening = createDashboardOpening(deps);
    const start = performance.now();
    await opening.connectToNode(node);
    times.push(performance.now() - start);
  }
  return median(times);
}

const service = await startStandIn();
try {
  const client = new ApiClient(service.baseURL);
  client.setToken((await service.createAccount()).token);
  const first = await timeConnect(client, false);
  const all = await timeConnect(client, true);
  const link = (await client.generateConfig((await client.listNodes())[0].id, 'vless', 'reality')).config;
  const node = { id: 'n', name: 'N', country: 'C', city: 'X' };
  const start = performance.now();
  for (let i = 0; i < PARSES; i++) parseShareLink(link, node);
  const perParse = ((performance.now() - start) * 1000) / PARSES;
  console.log(`connection procedure against the stand-in on loopback, median of ${RUNS}:`);
  console.log(`  first transport accepted:        ${first.toFixed(1)} ms`);
  console.log(`  all four transports failing:     ${all.toFixed(1)} ms`);
  console.log(`share-link parse (Reality link):   ${perParse.toFixed(2)} µs`);
} finally {
  await service.stop();
}
