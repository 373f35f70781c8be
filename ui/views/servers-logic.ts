// What the servers list is made of: country entries with their nodes and a measured ping, how
// they are searched and sorted, and the texts of a row.


import { regionName, translateCount } from '../i18n';
import { countryCode, knownCountryCode } from './country-codes';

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

/** The list to show, and whether the service gave one (without it there is nothing to offer). */
export interface LoadedCountries {
  entries: CountryEntry[];
  fromService: boolean;
}

/** What loading needs from the service client. */
export interface CountrySource {
  listCountries(): Promise<unknown>;
  listNodes(country?: string): Promise<unknown>;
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
 * none; when the countries themselves cannot be had there is no list: a made-up one could be
 * picked but never connected to.
 */
export async function loadCountries(source: CountrySource): Promise<LoadedCountries> {
  const fallback = { entries: [], fromService: false };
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
 * Case-insensitive substring match of the service's name, the name shown (the user's language)
 * or any of its cities, or its code typed whole ("is" finds Iceland); the text counts as typed,
 * spaces included.
 */
export function filterCountries(
  entries: readonly CountryEntry[],
  search: string,
  shownName: (name: string) => string = (name) => name,
): CountryEntry[] {
  const needle = search.toLowerCase();
  return entries.filter(
    (entry) =>
      [entry.name, shownName(entry.name)].some((n) => n.toLowerCase().includes(needle)) ||
      entry.nodes.some((node) => typeof node.city === 'string' && node.city.toLowerCase().includes(needle)) ||
      (needle.length === 2 && countryCode(entry.name).toLowerCase() === needle),
  );
}

export type SortOrder = 'name' | 'ping';

/**
 * A sorted copy: by name in the user's language's collation, or by measured ping with the
 * unmeasured last (by name among themselves).
 */
export function sortCountries(
  entries: readonly CountryEntry[],
  order: SortOrder,
  language = 'en',
  shownName: (name: string) => string = (name) => name,
): CountryEntry[] {
  const collator = new Intl.Collator(language);
  const byName = (a: CountryEntry, b: CountryEntry) => collator.compare(shownName(a.name), shownName(b.name));
  if (order === 'name') return [...entries].sort(byName);
  return [...entries].sort((a, b) => {
    if (a.ping === b.ping) return byName(a, b);
    if (a.ping === null) return 1;
    if (b.ping === null) return -1;
    return a.ping - b.ping;
  });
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
