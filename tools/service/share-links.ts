// Connection configurations as the service hands them out: VLESS share links for the VLESS
// transports, a WireGuard configuration file (which is not a VLESS link) for WireGuard.
import { type CatalogNode, realityPublicKey, realityShortId } from './catalog';

export const realityServerName = 'www.example.com';

export const vlessPorts = { reality: 443, ws: 8443, grpc: 2083, tcp: 8080 } as const;
export type VlessTransport = keyof typeof vlessPorts;

export function isVlessTransport(t: string): t is VlessTransport {
  return Object.hasOwn(vlessPorts, t);
}

function transportQuery(n: CatalogNode, transport: VlessTransport): Record<string, string> {
  switch (transport) {
    case 'reality':
      return {
        security: 'reality',
        sni: realityServerName,
        fp: 'chrome',
        pbk: realityPublicKey(n),
        sid: realityShortId(n),
        flow: 'xtls-rprx-vision',
        type: 'tcp',
      };
    case 'ws':
      return { security: 'tls', sni: realityServerName, type: 'ws', host: realityServerName, path: '/ws' };
    case 'grpc':
      return { security: 'tls', sni: realityServerName, type: 'grpc', serviceName: 'corvane' };
    case 'tcp':
      return { security: 'none', type: 'tcp' };
  }
}

export function vlessLink(n: CatalogNode, userId: string, transport: VlessTransport): string {
  const query = Object.entries({ encryption: 'none', ...transportQuery(n, transport) })
    .map(([k, v]) => `${k}=${encodeURIComponent(v)}`)
    .join('&');
  return `vless://${userId}@${n.address}:${vlessPorts[transport]}?${query}#${encodeURIComponent(n.name)}`;
}

export function wireguardConfig(n: CatalogNode, clientPrivateKey: string, clientAddress: string): string {
  return [
    '[Interface]',
    `PrivateKey = ${clientPrivateKey}`,
    `Address = ${clientAddress}/32`,
    'DNS = 1.1.1.1',
    '',
    '[Peer]',
    `PublicKey = ${n.wg_public_key}`,
    'AllowedIPs = 0.0.0.0/0, ::/0',
    `Endpoint = ${n.address}:51820`,
    '',
  ].join('\n');
}
