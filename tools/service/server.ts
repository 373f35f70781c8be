// The stand-in service: one HTTP or HTTPS server on loopback, usable in-process by tests or
// from the command line (main.ts).
import { createServer as createHttpServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { Accounts, type SubscriptionMode } from './accounts';
import { type ApiContext, findRoute } from './api-routes';
import { controlPrefix, type ControlState, handleControl } from './control';
import { answerPreflight, applyCors, defaultAllowedOrigins } from './cors';
import { type Fault, Faults, playFault } from './faults';
import { HttpFailure, parseObjectBody, readBody, sendData, sendError } from './http-util';
import { UserPresets } from './presets';
import { RequestLog } from './request-log';

export interface ServiceOptions {
  /** 0 picks a free port. */
  port?: number;
  /** Certificate and key (PEM) for HTTPS; plain HTTP without. */
  tls?: { cert: string; key: string };
  allowOrigins?: string[];
  /** Serve the /__control/ test facility (on by default). */
  control?: boolean;
  subscription?: SubscriptionMode;
  faults?: Fault[];
  /** Print one line per request (method and path only). */
  verbose?: boolean;
}

export interface RunningService {
  url: string;
  port: number;
  close(): Promise<void>;
}

export const host = '127.0.0.1';

interface Service extends ControlState {
  presets: UserPresets;
  allowOrigins: string[];
  control: boolean;
  verbose: boolean;
}

async function handleApi(req: IncomingMessage, res: ServerResponse, url: URL, svc: Service): Promise<void> {
  const method = req.method ?? 'GET';
  applyCors(req, res, svc.allowOrigins);
  const body = await readBody(req);
  svc.log.record(req, body);
  const fault = svc.faults.take(method, url.pathname);
  if (fault && (await playFault(res, fault))) return;
  const found = findRoute(method, url.pathname);
  if (found instanceof HttpFailure) throw found;
  const account = svc.accounts.byBearer(req.headers.authorization);
  if (found.route.auth && !account) {
    throw new HttpFailure(401, req.headers.authorization ? 'Invalid or expired token' : 'Unauthorized');
  }
  const ctx: ApiContext = {
    account,
    body: parseObjectBody(body),
    query: url.searchParams,
    params: found.params,
    accounts: svc.accounts,
    presets: svc.presets,
  };
  const result = found.route.handle(ctx);
  sendData(res, result.data, result.status ?? 200);
}

async function dispatch(req: IncomingMessage, res: ServerResponse, svc: Service): Promise<void> {
  const url = new URL(req.url ?? '/', `http://${host}`);
  if (svc.verbose) console.error(`${req.method} ${url.pathname}`);
  if (url.pathname.startsWith('/api/')) {
    if (req.method === 'OPTIONS') return answerPreflight(req, res, svc.allowOrigins);
    return handleApi(req, res, url, svc);
  }
  if (svc.control && url.pathname.startsWith(controlPrefix)) return handleControl(req, res, url.pathname, svc);
  throw new HttpFailure(404, 'Not found');
}

function onRequest(svc: Service) {
  return (req: IncomingMessage, res: ServerResponse) => {
    dispatch(req, res, svc).catch((err: unknown) => {
      if (res.headersSent || res.destroyed) return;
      if (err instanceof HttpFailure) sendError(res, err.status, err.message);
      else sendError(res, 500, 'Internal error');
      if (!(err instanceof HttpFailure)) console.error(err);
    });
  };
}

export async function startService(options: ServiceOptions = {}): Promise<RunningService> {
  const svc: Service = {
    accounts: new Accounts(options.subscription ?? 'active'),
    faults: new Faults(),
    log: new RequestLog(),
    presets: new UserPresets(),
    allowOrigins: options.allowOrigins ?? defaultAllowedOrigins,
    control: options.control ?? true,
    verbose: options.verbose ?? false,
  };
  for (const f of options.faults ?? []) svc.faults.add(f);
  const handler = onRequest(svc);
  const server = options.tls ? createHttpsServer(options.tls, handler) : createHttpServer(handler);
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `${options.tls ? 'https' : 'http'}://${host}:${port}`,
    port,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        // Stalled requests would otherwise hold the close open until they end.
        server.closeAllConnections();
      }),
  };
}
