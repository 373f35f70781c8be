// Turns a VLESS share link from the service, together with the node it was made for, into the
// connection request that `vpn_connect` reads.

/** The node members a connection request copies; the service may leave any of them out. */
export interface LinkNode {
  id?: unknown;
  name?: unknown;
  country?: unknown;
  city?: unknown;
  wg_public_key?: unknown;
}

export interface ServerInfo {
  id: unknown;
  name: unknown;
  host: string;
  port: number;
  country: unknown;
  city: unknown;
  xray_uuid: string;
  xray_public_key: string;
  xray_short_id: string;
  wg_public_key: unknown;
}

export interface ConnectParams {
  server: ServerInfo;
  protocol: string;
  transport: string;
}

const SCHEME = 'vless://';
const BLANKS = new Set([' ', '\t']);
const utf8 = new TextDecoder('utf-8', { fatal: true });
const encoder = new TextEncoder();

/** The text before the first `sep`, and the text between the first and a second one (or to the end). */
function splitFirst(text: string, sep: string): [string, string] | undefined {
  const at = text.indexOf(sep);
  if (at < 0) return undefined;
  const rest = text.slice(at + sep.length);
  const next = rest.indexOf(sep);
  return [text.slice(0, at), next < 0 ? rest : rest.slice(0, next)];
}

const isHex = (c: string | undefined) => c !== undefined && /^[0-9A-Fa-f]$/.test(c);

/** RFC 3986 percent-decoding with the bytes read as UTF-8; undefined for a bad escape or bad UTF-8. */
export function percentDecode(text: string): string | undefined {
  if (!text.includes('%')) return text;
  const bytes: number[] = [];
  for (let i = 0; i < text.length; ) {
    if (text[i] === '%') {
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return undefined;
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 3;
      continue;
    }
    const cp = text.codePointAt(i)!;
    const ch = String.fromCodePoint(cp);
    bytes.push(...encoder.encode(ch));
    i += ch.length;
  }
  try {
    return utf8.decode(new Uint8Array(bytes));
  } catch {
    return undefined;
  }
}

/** Every "%" in the text starts a two-hex-digit escape. */
function escapesWellFormed(text: string): boolean {
  for (let i = text.indexOf('%'); i >= 0; i = text.indexOf('%', i + 1)) {
    if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
  }
  return true;
}

/** Query members by decoded key; a key without "=" maps to undefined (absent). */
export function parseQuery(query: string): Map<string, string | undefined> | undefined {
  if (!escapesWellFormed(query)) return undefined;
  const members = new Map<string, string | undefined>();
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const parts = splitFirst(piece, '=');
    const key = percentDecode(parts ? parts[0] : piece);
    const value = parts ? percentDecode(parts[1]) : undefined;
    if (key === undefined || (parts && value === undefined)) return undefined;
    members.set(key, value);
  }
  return members;
}

/** The decimal number at the start of the port text after leading blanks. */
export function leadingPort(text: string): number | undefined {
  let i = 0;
  while (i < text.length && BLANKS.has(text[i])) i++;
  const digits = /^[0-9]+/.exec(text.slice(i));
  return digits ? Number(digits[0]) : undefined;
}

interface LinkParts {
  userId: string;
  host: string;
  port: number;
  query: Map<string, string | undefined>;
}

function splitLink(link: string): LinkParts | undefined {
  let text = link.startsWith(SCHEME) ? link.slice(SCHEME.length) : link;
  const hash = text.indexOf('#');
  if (hash >= 0) text = text.slice(0, hash);
  const [address, queryText] = splitFirst(text, '?') ?? [text, undefined];
  const userAndServer = splitFirst(address, '@');
  if (!userAndServer) return undefined;
  const [userId, serverPart] = userAndServer;
  const colon = serverPart.lastIndexOf(':');
  if (colon < 0) return undefined;
  const port = leadingPort(serverPart.slice(colon + 1));
  if (port === undefined) return undefined;
  const query = queryText === undefined ? new Map() : parseQuery(queryText);
  if (!query) return undefined;
  return { userId, host: serverPart.slice(0, colon), port, query };
}

function transportOf(query: Map<string, string | undefined>): string {
  if (query.get('security') === 'reality') return 'reality';
  const type = query.get('type');
  return type ? type : 'tcp';
}

/** The connection request for `node` from a VLESS share link, or undefined when the link is unusable. */
export function parseShareLink(link: unknown, node: LinkNode): ConnectParams | undefined {
  if (typeof link !== 'string') return undefined;
  const parts = splitLink(link);
  if (!parts) return undefined;
  return {
    server: {
      id: node.id,
      name: node.name,
      host: parts.host,
      port: parts.port,
      country: node.country,
      city: node.city,
      xray_uuid: parts.userId,
      xray_public_key: parts.query.get('pbk') ?? '',
      xray_short_id: parts.query.get('sid') ?? '',
      wg_public_key: node.wg_public_key ?? '',
    },
    protocol: 'vless',
    transport: transportOf(parts.query),
  };
}
