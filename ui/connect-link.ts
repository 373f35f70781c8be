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
  /** Present when a ws or grpc link asks for TLS: the name the server's certificate must carry. */
  tls_server_name?: string;
}

const SCHEME = 'vless://';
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

const UUID = /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/;
const HOST_NAME = /^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*\.?$/;
const IPV6 = /^[0-9A-Fa-f:.]+$/;

/** The port: digits alone (a "/" may close the address), from 1 to 65535. */
export function portOf(text: string): number | undefined {
  const digits = /^([0-9]{1,5})\/?$/.exec(text);
  if (!digits) return undefined;
  const port = Number(digits[1]);
  return port >= 1 && port <= 65535 ? port : undefined;
}

/** The host as sing-box takes it: a name or an IPv4 address, or an IPv6 address without its brackets. */
function hostOf(text: string): string | undefined {
  if (text.startsWith('[') && text.endsWith(']')) {
    const inner = text.slice(1, -1);
    return inner.includes(':') && IPV6.test(inner) ? inner : undefined;
  }
  return HOST_NAME.test(text) ? text : undefined;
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
  // A second "@" would cut the server part short: what follows it is not the port.
  if (!userAndServer || address.indexOf('@') !== address.lastIndexOf('@')) return undefined;
  const [userId, serverPart] = userAndServer;
  if (!UUID.test(userId)) return undefined;
  const colon = serverPart.lastIndexOf(':');
  if (colon < 0) return undefined;
  const host = hostOf(serverPart.slice(0, colon));
  const port = portOf(serverPart.slice(colon + 1));
  if (host === undefined || port === undefined) return undefined;
  const query = queryText === undefined ? new Map() : parseQuery(queryText);
  if (!query) return undefined;
  return { userId, host, port, query };
}

/**
 * The transport the back end builds for what the link asks, or undefined when it would build
 * something else: Reality needs its public key, and a link without Reality over plain TCP (with
 * TLS or none) would become Reality there. An unknown security or type is not guessed at.
 */
function transportOf(query: Map<string, string | undefined>): string | undefined {
  const security = query.get('security');
  if (security === 'reality') return query.get('pbk') ? 'reality' : undefined;
  if (security !== undefined && security !== 'tls' && security !== 'none' && security !== '') return undefined;
  const type = query.get('type');
  return type === 'ws' || type === 'grpc' ? type : undefined;
}

/**
 * The name a ws or grpc link's TLS is checked against: its `sni`, else the server's own host.
 * Null when the link asks for no TLS; undefined when its `sni` is no host name.
 */
function tlsNameOf(parts: LinkParts, transport: string): string | null | undefined {
  if (parts.query.get('security') !== 'tls' || (transport !== 'ws' && transport !== 'grpc')) return null;
  const sni = parts.query.get('sni');
  if (sni === undefined || sni === '') return parts.host;
  return HOST_NAME.test(sni) ? sni : undefined;
}

/**
 * The connection request for `node` from a VLESS share link, or undefined when the link is
 * unusable: one that could only fail later, in sing-box, after a working tunnel was stopped.
 */
export function parseShareLink(link: unknown, node: LinkNode): ConnectParams | undefined {
  if (typeof link !== 'string') return undefined;
  const parts = splitLink(link);
  if (!parts) return undefined;
  const transport = transportOf(parts.query);
  if (transport === undefined) return undefined;
  const tlsName = tlsNameOf(parts, transport);
  if (tlsName === undefined) return undefined;
  const params: ConnectParams = {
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
    transport,
  };
  if (tlsName !== null) params.tls_server_name = tlsName;
  return params;
}
