// The service's API under /api/v1/: one table entry per endpoint.
import { type Account, type Accounts, subscriptionStatus } from './accounts';
import { countries, findNode, nodesIn, publicNode } from './catalog';
import { HttpFailure, requireText } from './http-util';
import { builtinPresets, defaultActions, presetModes, type UserPresets } from './presets';
import { isVlessTransport, vlessLink, wireguardConfig } from './share-links';

export interface ApiContext {
  account: Account | undefined;
  body: Record<string, unknown> | undefined;
  query: URLSearchParams;
  params: string[];
  accounts: Accounts;
  presets: UserPresets;
}

interface Route {
  method: string;
  path: RegExp;
  /** Requires a valid bearer token. */
  auth: boolean;
  handle(ctx: ApiContext): { status?: number; data: unknown };
}

const ok = (data: unknown) => ({ data });

function signedIn(ctx: ApiContext): Account {
  if (!ctx.account) throw new HttpFailure(401, 'Unauthorized');
  return ctx.account;
}

function generateConfig(ctx: ApiContext) {
  const account = signedIn(ctx);
  const node = findNode(ctx.body?.node_id);
  if (!node) throw new HttpFailure(404, 'Node not found');
  const protocol = requireText(ctx.body, 'protocol');
  const transport = typeof ctx.body?.transport === 'string' ? ctx.body.transport : '';
  if (protocol === 'wireguard') {
    const config = wireguardConfig(node, account.wgPrivateKey, account.wgAddress);
    return ok({ config, node_name: node.name, protocol: 'WireGuard' });
  }
  if (protocol !== 'vless') throw new HttpFailure(400, `Unsupported protocol: ${protocol}`);
  const chosen = transport === '' ? 'reality' : transport;
  if (!isVlessTransport(chosen)) throw new HttpFailure(400, `Unsupported transport: ${chosen}`);
  const config = vlessLink(node, account.userId, chosen);
  return ok({ config, node_name: node.name, protocol: `vless-${chosen}` });
}

function createPreset(ctx: ApiContext) {
  const account = signedIn(ctx);
  const name = requireText(ctx.body, 'name');
  const mode = requireText(ctx.body, 'mode');
  const action = requireText(ctx.body, 'default_action');
  const rules = ctx.body?.rules ?? [];
  if (!(presetModes as readonly string[]).includes(mode)) throw new HttpFailure(400, `Unknown mode: ${mode}`);
  if (!(defaultActions as readonly string[]).includes(action)) {
    throw new HttpFailure(400, `Unknown default action: ${action}`);
  }
  if (!Array.isArray(rules)) throw new HttpFailure(400, 'Rules must be a list');
  return { status: 201, data: ctx.presets.add(account.number, { name, mode, default_action: action, rules }) };
}

function copyPreset(ctx: ApiContext) {
  const account = signedIn(ctx);
  const source = ctx.presets.find(account.number, ctx.params[0]!);
  if (!source) throw new HttpFailure(404, 'Preset not found');
  const { id: _id, ...rest } = source;
  return { status: 201, data: ctx.presets.add(account.number, { ...rest, name: `${source.name} (copy)` }) };
}

function deletePreset(ctx: ApiContext) {
  const account = signedIn(ctx);
  if (!ctx.presets.remove(account.number, ctx.params[0]!)) throw new HttpFailure(404, 'Preset not found');
  return ok({ deleted: ctx.params[0] });
}

function login(ctx: ApiContext) {
  const number = ctx.body?.account_number;
  const account = typeof number === 'string' ? ctx.accounts.find(number) : undefined;
  if (!account) throw new HttpFailure(401, 'Invalid account number');
  return ok({ token: ctx.accounts.issueToken(account), account_number: account.number });
}

function register(ctx: ApiContext) {
  const account = ctx.accounts.create();
  return { status: 201, data: { token: ctx.accounts.issueToken(account), account_number: account.number } };
}

function bestNode(ctx: ApiContext) {
  const candidates = nodesIn(ctx.query.get('country'));
  const node = candidates[0] ?? nodesIn(null)[0]!;
  return ok(publicNode(node));
}

const plans = [
  { id: 'month', name: '1 month', price_usd: 5 },
  { id: 'year', name: '12 months', price_usd: 48 },
];

function createInvoice(ctx: ApiContext) {
  signedIn(ctx);
  const plan = requireText(ctx.body, 'plan');
  const currency = requireText(ctx.body, 'currency');
  const network = requireText(ctx.body, 'network');
  const known = plans.find((p) => p.id === plan);
  if (!known) throw new HttpFailure(400, `Unknown plan: ${plan}`);
  return {
    status: 201,
    data: { invoice_id: `inv-${Date.now()}`, plan, currency, network, amount_usd: known.price_usd, status: 'pending' },
  };
}

export const apiRoutes: readonly Route[] = [
  { method: 'POST', path: /^\/api\/v1\/auth\/register$/, auth: false, handle: register },
  { method: 'POST', path: /^\/api\/v1\/auth\/login$/, auth: false, handle: login },
  {
    method: 'GET',
    path: /^\/api\/v1\/auth\/me$/,
    auth: true,
    handle: (ctx) => ok({ account_number: signedIn(ctx).number, created_at: signedIn(ctx).createdAt.toISOString() }),
  },
  { method: 'GET', path: /^\/api\/v1\/nodes\/countries$/, auth: false, handle: () => ok(countries()) },
  { method: 'GET', path: /^\/api\/v1\/nodes\/best$/, auth: false, handle: bestNode },
  {
    method: 'GET',
    path: /^\/api\/v1\/nodes$/,
    auth: false,
    handle: (ctx) => ok(nodesIn(ctx.query.get('country')).map(publicNode)),
  },
  { method: 'POST', path: /^\/api\/v1\/config\/generate$/, auth: true, handle: generateConfig },
  {
    method: 'GET',
    path: /^\/api\/v1\/config\/subscription-url$/,
    auth: true,
    handle: (ctx) => ok({ url: `https://sub.example.com/s/${signedIn(ctx).userId}` }),
  },
  { method: 'GET', path: /^\/api\/v1\/presets\/builtins$/, auth: false, handle: () => ok(builtinPresets) },
  {
    method: 'GET',
    path: /^\/api\/v1\/presets$/,
    auth: true,
    handle: (ctx) => ok(ctx.presets.list(signedIn(ctx).number)),
  },
  { method: 'POST', path: /^\/api\/v1\/presets$/, auth: true, handle: createPreset },
  { method: 'DELETE', path: /^\/api\/v1\/presets\/([^/]+)$/, auth: true, handle: deletePreset },
  { method: 'POST', path: /^\/api\/v1\/presets\/([^/]+)\/copy$/, auth: true, handle: copyPreset },
  {
    method: 'GET',
    path: /^\/api\/v1\/subscription$/,
    auth: true,
    handle: (ctx) => ok(subscriptionStatus(signedIn(ctx))),
  },
  {
    method: 'GET',
    path: /^\/api\/v1\/payment\/currencies$/,
    auth: false,
    handle: () => ok([{ currency: 'USDT', networks: ['TRC20', 'TON'] }, { currency: 'BTC', networks: ['bitcoin'] }]),
  },
  { method: 'POST', path: /^\/api\/v1\/payment\/invoice$/, auth: true, handle: createInvoice },
];

/** The route for a path, or why there is none (404 unknown path, 405 known path, other method). */
export function findRoute(method: string, path: string): { route: Route; params: string[] } | HttpFailure {
  let pathKnown = false;
  for (const route of apiRoutes) {
    const match = route.path.exec(path);
    if (!match) continue;
    pathKnown = true;
    if (route.method === method) return { route, params: match.slice(1).map(decodeSegment) };
  }
  return pathKnown ? new HttpFailure(405, 'Method not allowed') : new HttpFailure(404, 'Not found');
}

function decodeSegment(segment: string | undefined): string {
  try {
    return decodeURIComponent(segment ?? '');
  } catch {
    throw new HttpFailure(400, 'Malformed path');
  }
}
