/**
 * Starts and drives a stand-in Corvane service (tools/service) for tests, on 127.0.0.1 and a
 * free port. Works from any Vitest environment (node or happy-dom): control calls use node:http.
 *
 * Exports
 * - `startStandIn(options?)` → `Promise<StandIn>`
 *     options.https         serve HTTPS with a freshly made certificate (default: plain HTTP)
 *     options.child         run `tsx tools/service/main.ts` as a child process instead of in-process
 *     options.subscription  what accounts created from now on get:
 *                           'active' (default, plan "Premium"), 'inactive', 'planless' (active, plan null)
 *     options.allowOrigins  page origins allowed by CORS
 *                           (default: corvane://app, https://app.corvane.invalid, http://127.0.0.1:*, http://localhost:*)
 * - `StandIn`
 *     baseURL               e.g. "http://127.0.0.1:41234" — hand it to `new ApiClient(baseURL)`
 *     certPem               the certificate (PEM) when HTTPS, else null
 *     fault(f)              make requests fail:
 *                           {path, method?, status?, error?, html?, empty?, json?, stallMs?, close?, times?}
 *                           path without query, a trailing "*" matches a prefix; the latest fault wins;
 *                           `json` answers that exact body (e.g. {data: null}); `close` drops the connection;
 *                           see tools/service/faults.ts
 *     reset()               drop every fault and the request log (accounts stay)
 *     requests()            API requests seen so far: {method, url, headers: [name, value][] in wire order, body}
 *     lastRequest()         the latest of them (throws when none)
 *     createAccount(mode?)  a new account: {account_number, token}
 *     setSubscription(mode, accountNumber?)  change one account, or the default for new ones
 *     stop()                close the service (and end the child)
 * - `Fault`, `LoggedRequest`, `SubscriptionMode` (types)
 */
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
// node's own URL: under happy-dom the global one is the DOM's.
import { fileURLToPath, URL } from 'node:url';
import type { SubscriptionMode } from '../../tools/service/accounts';
import { makeCertificate } from '../../tools/service/certificate';
import type { Fault } from '../../tools/service/faults';
import type { LoggedRequest } from '../../tools/service/request-log';
import { startService } from '../../tools/service/server';

export type { Fault, LoggedRequest, SubscriptionMode };

export interface StandInOptions {
  https?: boolean;
  child?: boolean;
  subscription?: SubscriptionMode;
  allowOrigins?: string[];
}

export interface StandIn {
  baseURL: string;
  certPem: string | null;
  fault(f: Fault): Promise<void>;
  reset(): Promise<void>;
  requests(): Promise<LoggedRequest[]>;
  lastRequest(): Promise<LoggedRequest>;
  createAccount(mode?: SubscriptionMode): Promise<{ account_number: string; token: string }>;
  setSubscription(mode: SubscriptionMode, accountNumber?: string): Promise<void>;
  stop(): Promise<void>;
}

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

interface Started {
  baseURL: string;
  certPem: string | null;
  stop(): Promise<void>;
}

async function startInProcess(options: StandInOptions, dir: string): Promise<Started> {
  const cert = options.https ? await makeCertificate(dir) : null;
  const service = await startService({
    tls: cert ? { cert: cert.cert, key: cert.key } : undefined,
    subscription: options.subscription,
    allowOrigins: options.allowOrigins,
  });
  return { baseURL: service.url, certPem: cert?.cert ?? null, stop: () => service.close() };
}

async function startChild(options: StandInOptions, dir: string): Promise<Started> {
  const certPath = join(dir, 'service-cert.pem');
  const args = ['tools/service/main.ts', '--port', '0', ...(options.https ? ['--cert', certPath] : ['--http'])];
  if (options.subscription) args.push('--subscription', options.subscription);
  for (const origin of options.allowOrigins ?? []) args.push('--allow-origin', origin);
  const child = spawn(join(root, 'node_modules/.bin/tsx'), args, { cwd: root, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`stand-in service exited with ${code} before listening`)));
  });
  const baseURL = /^listening (\S+)/.exec(line)?.[1];
  if (!baseURL) throw new Error(`unexpected first line from the stand-in service: ${line}`);
  return {
    baseURL,
    certPem: options.https ? await readFile(certPath, 'utf8') : null,
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

function control(started: Started, method: string, path: string, body?: object): Promise<unknown> {
  const url = new URL(`/__control/${path}`, started.baseURL);
  const send = url.protocol === 'https:' ? httpsRequest : httpRequest;
  const text = body === undefined ? '' : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = send(
      url,
      { method, headers: { 'Content-Type': 'application/json' }, ca: started.certPem ?? undefined },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const envelope = JSON.parse(Buffer.concat(chunks).toString('utf8')) as { data?: unknown; error?: string };
          if (res.statusCode !== 200) reject(new Error(`control ${path}: ${envelope.error}`));
          else resolve(envelope.data);
        });
      },
    );
    req.on('error', reject);
    req.end(text);
  });
}

export async function startStandIn(options: StandInOptions = {}): Promise<StandIn> {
  const dir = await mkdtemp(join(tmpdir(), 'corvane-standin-'));
  const started = await (options.child ? startChild : startInProcess)(options, dir);
  const call = (method: string, path: string, body?: object) => control(started, method, path, body);
  const requests = async () => (await call('GET', 'requests')) as LoggedRequest[];
  return {
    baseURL: started.baseURL,
    certPem: started.certPem,
    fault: async (f) => void (await call('POST', 'fault', f)),
    reset: async () => void (await call('POST', 'reset')),
    requests,
    lastRequest: async () => {
      const all = await requests();
      const last = all[all.length - 1];
      if (!last) throw new Error('the stand-in service has seen no request');
      return last;
    },
    createAccount: async (mode) =>
      (await call('POST', 'accounts', mode ? { subscription: mode } : {})) as { account_number: string; token: string },
    setSubscription: async (mode, accountNumber) =>
      void (await call('POST', 'subscription', { mode, account_number: accountNumber })),
    stop: async () => {
      await started.stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}
