// Test facility under /__control/: fault injection, the request log, and accounts with a chosen
// subscription. Answered only to loopback callers that are not web pages (no Origin header,
// JSON content type on POST), so a page the stand-in serves CORS to cannot drive it.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { type Accounts, isSubscriptionMode } from './accounts';
import { type Faults, validateFault } from './faults';
import { HttpFailure, isLoopback, parseObjectBody, readBody, sendData } from './http-util';
import type { RequestLog } from './request-log';

export interface ControlState {
  accounts: Accounts;
  faults: Faults;
  log: RequestLog;
}

export const controlPrefix = '/__control/';

function guard(req: IncomingMessage): void {
  if (!isLoopback(req) || req.headers.origin !== undefined) throw new HttpFailure(403, 'Forbidden');
  const type = req.headers['content-type'] ?? '';
  if (req.method === 'POST' && !type.startsWith('application/json')) {
    throw new HttpFailure(415, 'Control calls take application/json');
  }
}

type Handler = (state: ControlState, body: Record<string, unknown> | undefined) => unknown;

const handlers: Record<string, Handler> = {
  'GET requests': (s) => s.log.all(),
  'POST fault': (s, body) => {
    s.faults.add(validateFault(body));
    return { added: true };
  },
  'POST reset': (s) => {
    s.faults.clear();
    s.log.clear();
    return { reset: true };
  },
  'POST accounts': (s, body) => {
    const mode = body?.subscription ?? s.accounts.newAccountMode;
    if (!isSubscriptionMode(mode)) throw new HttpFailure(400, 'subscription: active, inactive or planless');
    const account = s.accounts.create(mode);
    return { account_number: account.number, token: s.accounts.issueToken(account) };
  },
  'POST subscription': (s, body) => {
    const mode = body?.mode;
    if (!isSubscriptionMode(mode)) throw new HttpFailure(400, 'mode: active, inactive or planless');
    if (typeof body?.account_number !== 'string') {
      s.accounts.newAccountMode = mode;
      return { new_accounts: mode };
    }
    const account = s.accounts.find(body.account_number);
    if (!account) throw new HttpFailure(404, 'No such account');
    account.subscription = mode;
    return { account_number: account.number, subscription: mode };
  },
};

export async function handleControl(req: IncomingMessage, res: ServerResponse, path: string, state: ControlState) {
  guard(req);
  const handler = handlers[`${req.method} ${path.slice(controlPrefix.length)}`];
  if (!handler) throw new HttpFailure(404, 'Not found');
  const body = parseObjectBody(await readBody(req));
  sendData(res, handler(state, body));
}
