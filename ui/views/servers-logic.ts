// What the servers list is made of: country entries with their nodes and a drawn ping, the
// built-in list used when the service cannot list countries, and the texts of a row.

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
  ping: number;
}

/** What loading needs from the service client. */
export interface CountrySource {
  listCountries(): Promise<unknown>;
  listNodes(country?: string): Promise<unknown>;
}

function fallbackEntry(code: string, name: string, city: string, ping: number): CountryEntry {
  const node = { id: `${code.toLowerCase()}-1`, name: `${code}-01`, country: name, city };
  return { name, nodes: [node], ping };
}

/** A fresh copy each time, so no caller can alter the list another showing will use. */
export function fallbackCountries(): CountryEntry[] {
  return [
    fallbackEntry('NL', 'Netherlands', 'Amsterdam', 18),
    fallbackEntry('DE', 'Germany', 'Frankfurt', 22),
    fallbackEntry('SE', 'Sweden', 'Stockholm', 35),
  ];
}

/** A whole number of milliseconds in 8–67, uniformly. */
export function drawPing(random: () => number = Math.random): number {
  return Math.floor(random() * 60) + 8;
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
export async function loadCountries(
  source: CountrySource,
  random: () => number = Math.random,
): Promise<CountryEntry[]> {
  let names: unknown;
  try {
    names = await source.listCountries();
  } catch {
    return fallbackCountries();
  }
  if (!Array.isArray(names)) return fallbackCountries();
  return Promise.all(
    names.map(async (name) => {
      const country = String(name);
      const nodes = await nodesOf(source, country);
      return { name: country, nodes, ping: drawPing(random) };
    }),
  );
}

/** Case-insensitive substring match; the search text counts as typed, spaces included. */
export function filterCountries(entries: readonly CountryEntry[], search: string): CountryEntry[] {
  const needle = search.toLowerCase();
  return entries.filter((entry) => entry.name.toLowerCase().includes(needle));
}

/** "Amsterdam · 1 server", "Frankfurt · 3 servers", "0 servers". */
export function serverSubLine(entry: Pick<CountryEntry, 'nodes'>): string {
  const city = entry.nodes[0]?.city;
  const prefix = typeof city === 'string' && city !== '' ? `${city} · ` : '';
  const count = entry.nodes.length;
  return `${prefix}${count} server${count === 1 ? '' : 's'}`;
}
