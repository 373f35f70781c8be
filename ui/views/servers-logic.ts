// What the servers list is made of: country entries with their nodes and a measured ping, the
// built-in list used when the service cannot list countries, and the texts of a row.

import { regionName, translateCount } from '../i18n';
import { knownCountryCode } from './country-codes';

/** The part of a node record the servers list reads. */
export interface CountryNode {
  id: string;
  name: string;
  country: string;
  city: string;
}

export interface CountryEntry {
  name: string;
  nodes: CountryNode[];
  /** Whole milliseconds, the smallest measured of the country's nodes; null until measured or when none answered. */
  ping: number | null;
}

/** The list to show, and whether it came from the service (only such nodes can be measured). */
export interface LoadedCountries {
  entries: CountryEntry[];
  fromService: boolean;
}

/** What loading needs from the service client. */
export interface CountrySource {
  listCountries(): Promise<unknown>;
  listNodes(country?: string): Promise<unknown>;
}

function fallbackEntry(code: string, name: string, city: string): CountryEntry {
  const node = { id: `${code.toLowerCase()}-1`, name: `${code}-01`, country: name, city };
  // Shown because the service is out of reach: there is no node address to measure, so no
  // figure is shown rather than a made-up one.
  return { name, nodes: [node], ping: null };
}

/** A fresh copy each time, so no caller can alter the list another showing will use. */
export function fallbackCountries(): CountryEntry[] {
  return [
    fallbackEntry('NL', 'Netherlands', 'Amsterdam'),
    fallbackEntry('DE', 'Germany', 'Frankfurt'),
    fallbackEntry('SE', 'Sweden', 'Stockholm'),
  ];
}

/** "18ms" for a measured ping (the unit as the language writes it), "--" while there is none. */
export function pingText(ping: number | null, unit = 'ms'): string {
  return ping === null ? '--' : `${ping}${unit}`;
}

async function nodesOf(source: CountrySource, country: string): Promise<CountryNode[]> {
  try {
    const nodes = await source.listNodes(country);
    // An answer without a list (no data) cannot be shown as nodes; it counts like a failure.
    return Array.isArray(nodes) ? (nodes as CountryNode[]) : [];
  } catch {
    return [];
  }
}

/**
 * Lists the countries, then asks for every country's nodes at the same time, so the list
 * is ready after the slowest single request. A country whose nodes cannot be had shows
 * none; when the countries themselves cannot be had the built-in list stands in.
 */
export async function loadCountries(source: CountrySource): Promise<LoadedCountries> {
  const fallback = { entries: fallbackCountries(), fromService: false };
  let names: unknown;
  try {
    names = await source.listCountries();
  } catch {
    return fallback;
  }
  if (!Array.isArray(names)) return fallback;
  const entries = await Promise.all(
    names.map(async (name) => {
      const country = String(name);
      const nodes = await nodesOf(source, country);
      return { name: country, nodes, ping: null };
    }),
  );
  return { entries, fromService: true };
}

/**
 * Case-insensitive substring match of the service's name or the name shown (the user's
 * language); the search text counts as typed, spaces included.
 */
export function filterCountries(
  entries: readonly CountryEntry[],
  search: string,
  shownName: (name: string) => string = (name) => name,
): CountryEntry[] {
  const needle = search.toLowerCase();
  return entries.filter((entry) => [entry.name, shownName(entry.name)].some((n) => n.toLowerCase().includes(needle)));
}

/** "Amsterdam · 1 server", "Frankfurt · 3 servers", "0 servers", counted by the language's rules. */
export function serverSubLine(entry: Pick<CountryEntry, 'nodes'>, language = 'en'): string {
  const city = entry.nodes[0]?.city;
  const prefix = typeof city === 'string' && city !== '' ? `${city} · ` : '';
  return `${prefix}${translateCount('servers.count', entry.nodes.length, language)}`;
}

/** The country's name in the language when its code is known, else the service's name. */
export function countryDisplayName(name: string, language: string): string {
  const code = knownCountryCode(name);
  return (code && regionName(code, language)) || name;
}
