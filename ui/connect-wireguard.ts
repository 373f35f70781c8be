// Turns the service's WireGuard configuration (the wg-quick form: an [Interface] with the
// client's PrivateKey and Address, a [Peer] with the server's PublicKey and Endpoint), together
// with the node it was made for, into the connection request that `vpn_connect` reads.
// The private key is the client's secret: it goes to the back end in the request and nowhere
// else (it is neither logged nor kept in the store).

import type { ConnectParams, LinkNode } from './connect-link';

export interface WireGuardClient {
  private_key: string;
  address: string;
}

export interface WireGuardParams extends ConnectParams {
  wireguard: WireGuardClient;
}

/** A WireGuard key: 32 bytes in standard base64. */
const KEY = /^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$/;
const IPV4_WITH_PREFIX = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\/(\d{1,2})$/;

type Section = Map<string, string>;

/** Each section's members by lower-cased key; the first of a repeated section or key counts. */
function readSections(text: string): Map<string, Section> {
  const sections = new Map<string, Section>();
  let current: Section | undefined;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.replace(/#.*/, '').trim();
    if (line === '') continue;
    const header = /^\[(\w+)\]$/.exec(line);
    if (header) {
      const name = header[1].toLowerCase();
      current = sections.has(name) ? undefined : new Map();
      if (current) sections.set(name, current);
      continue;
    }
    const equals = line.indexOf('=');
    if (!current || equals < 0) continue;
    const key = line.slice(0, equals).trim().toLowerCase();
    if (!current.has(key)) current.set(key, line.slice(equals + 1).trim());
  }
  return sections;
}

/** The client's IPv4 address with its prefix: the tunnel carries IPv4 only. */
function ipv4Address(list: string | undefined): string | undefined {
  for (const item of (list ?? '').split(',').map((s) => s.trim())) {
    const parts = IPV4_WITH_PREFIX.exec(item);
    if (parts && parts.slice(1, 5).every((p) => Number(p) <= 255) && Number(parts[5]) <= 32) return item;
  }
  return undefined;
}

/** "host:port" or "[v6]:port"; the port 1–65535. */
function endpoint(text: string | undefined): { host: string; port: number } | undefined {
  const parts = /^(?:\[([0-9A-Fa-f:.]+)\]|([^\s:[\]]+)):(\d{1,5})$/.exec(text ?? '');
  if (!parts) return undefined;
  const port = Number(parts[3]);
  if (port < 1 || port > 65535) return undefined;
  return { host: parts[1] ?? parts[2], port };
}

/** The connection request for `node` from a WireGuard configuration, or undefined when it is unusable. */
export function parseWireGuardConfig(config: unknown, node: LinkNode): WireGuardParams | undefined {
  if (typeof config !== 'string') return undefined;
  const sections = readSections(config);
  const iface = sections.get('interface');
  const peer = sections.get('peer');
  const privateKey = iface?.get('privatekey');
  const publicKey = peer?.get('publickey');
  const address = ipv4Address(iface?.get('address'));
  const server = endpoint(peer?.get('endpoint'));
  if (!privateKey || !KEY.test(privateKey) || !publicKey || !KEY.test(publicKey) || !address || !server) {
    return undefined;
  }
  return {
    server: {
      id: node.id,
      name: node.name,
      host: server.host,
      port: server.port,
      country: node.country,
      city: node.city,
      xray_uuid: '',
      xray_public_key: '',
      xray_short_id: '',
      wg_public_key: publicKey,
    },
    protocol: 'wireguard',
    transport: 'udp',
    wireguard: { private_key: privateKey, address },
  };
}
