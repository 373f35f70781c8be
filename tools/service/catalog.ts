// The stand-in's fixed server catalogue. Iceland is deliberately a country the dashboard's
// country-code table does not know, and Germany has two nodes.
import { createHash } from 'node:crypto';

export interface CatalogNode {
  id: string;
  name: string;
  country: string;
  city: string;
  /** Documentation address (RFC 5737): never routed anywhere real. */
  address: string;
  wg_public_key: string;
}

function derivedBytes(label: string): Buffer {
  return createHash('sha256').update(label).digest();
}

function node(id: string, name: string, country: string, city: string, address: string): CatalogNode {
  return { id, name, country, city, address, wg_public_key: derivedBytes(`wg:${id}`).toString('base64') };
}

export const catalog: readonly CatalogNode[] = [
  node('nl-ams-1', 'NL-01', 'Netherlands', 'Amsterdam', '203.0.113.11'),
  node('de-fra-1', 'DE-01', 'Germany', 'Frankfurt', '203.0.113.21'),
  node('de-ber-1', 'DE-02', 'Germany', 'Berlin', '203.0.113.22'),
  node('us-nyc-1', 'US-01', 'United States', 'New York', '198.51.100.31'),
  node('gb-lon-1', 'UK-01', 'United Kingdom', 'London', '198.51.100.41'),
  node('jp-tyo-1', 'JP-01', 'Japan', 'Tokyo', '192.0.2.51'),
  node('is-rey-1', 'IS-01', 'Iceland', 'Reykjavik', '192.0.2.61'),
];

/** What the service shows of a node (its address travels only inside share links). */
export function publicNode(n: CatalogNode): Omit<CatalogNode, 'address'> {
  const { address: _address, ...rest } = n;
  return rest;
}

export function countries(): string[] {
  return [...new Set(catalog.map((n) => n.country))];
}

export function nodesIn(country: string | null): CatalogNode[] {
  return country ? catalog.filter((n) => n.country === country) : [...catalog];
}

export function findNode(id: unknown): CatalogNode | undefined {
  return catalog.find((n) => n.id === id);
}

/** The Reality key pair's public half: 32 bytes, URL-safe base64 without padding. */
export function realityPublicKey(n: CatalogNode): string {
  return derivedBytes(`reality:${n.id}`).toString('base64url');
}

/** The Reality short id: 8 hex digits (the tunnel program accepts up to 16). */
export function realityShortId(n: CatalogNode): string {
  return derivedBytes(`sid:${n.id}`).subarray(0, 4).toString('hex');
}
