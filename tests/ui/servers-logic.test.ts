import { describe, expect, it } from 'vitest';
import { countryCode } from '../../ui/views/country-codes';
import {
  type CountryEntry,
  type CountrySource,
  fallbackCountries,
  filterCountries,
  loadCountries,
  pingText,
  serverSubLine,
} from '../../ui/views/servers-logic';

describe('countryCode', () => {
  it.each([
    ['netherlands', 'NL'],
    ['NETHERLANDS', 'NL'],
    ['Netherlands', 'NL'],
    ['United Kingdom', 'GB'],
    ['UK', 'GB'],
    ['USA', 'US'],
    ['United States', 'US'],
    ['Hong Kong', 'HK'],
    ['Czechia', 'CZ'],
    ['Switzerland', 'CH'],
    ['Turkey', 'TU'],
    ['Latvia', 'LA'],
    [' germany', ' G'], // not trimmed: the leading space is a character of the fallback
    ['x', 'X'],
    ['', ''],
    ['constructor', 'CO'],
  ])('%j -> %j', (name, code) => {
    expect(countryCode(name)).toBe(code);
  });

  it('knows all 27 names of its table', () => {
    const table = {
      netherlands: 'NL', germany: 'DE', france: 'FR', sweden: 'SE', finland: 'FI', norway: 'NO',
      denmark: 'DK', switzerland: 'CH', austria: 'AT', romania: 'RO', ukraine: 'UA', russia: 'RU',
      'united kingdom': 'GB', uk: 'GB', usa: 'US', 'united states': 'US', canada: 'CA', spain: 'ES',
      japan: 'JP', singapore: 'SG', australia: 'AU', 'hong kong': 'HK', brazil: 'BR', india: 'IN',
      italy: 'IT', poland: 'PL', czechia: 'CZ',
    };
    for (const [name, code] of Object.entries(table)) expect(countryCode(name), name).toBe(code);
  });
});

const names = ['Netherlands', 'Germany', 'Finland', 'Poland', 'Switzerland', 'Sweden'];
const entries: CountryEntry[] = names.map((name) => ({ name, nodes: [], ping: 10 }));

describe('filterCountries', () => {
  it.each([
    ['', names],
    ['ger', ['Germany']],
    ['GER', ['Germany']],
    [' ger', []],
    ['LAND', ['Netherlands', 'Finland', 'Poland', 'Switzerland']],
    ['sw', ['Switzerland', 'Sweden']],
    ['zz', []],
  ])('%j shows %j in loaded order', (search, shown) => {
    expect(filterCountries(entries, search).map((e) => e.name)).toEqual(shown);
  });

  it('matches nothing in the fallback list with a leading space', () => {
    expect(filterCountries(fallbackCountries(), ' ger')).toEqual([]);
  });
});

describe('serverSubLine', () => {
  const node = (city: string) => ({ id: 'n', name: 'N', country: 'C', city });
  it.each([
    [[node('Amsterdam')], 'Amsterdam · 1 server'],
    [[node('Frankfurt'), node('Berlin'), node('Munich')], 'Frankfurt · 3 servers'],
    [[], '0 servers'],
    [[node(''), node('Lyon')], '2 servers'],
    [[{ id: 'n', name: 'N', country: 'C' } as never, node('x')], '2 servers'],
  ])('%#: %j', (nodes, text) => {
    expect(serverSubLine({ nodes })).toBe(text);
  });
});

describe('pingText', () => {
  it.each([
    [18, '18ms'],
    [0, '0ms'],
    [null, '--'],
  ])('%j shows %j', (ping, text) => {
    expect(pingText(ping)).toBe(text);
  });
});

function source(countries: () => Promise<unknown>, nodes: (c?: string) => Promise<unknown>): CountrySource {
  return { listCountries: countries, listNodes: nodes };
}

describe('loadCountries', () => {
  it('asks for every country at once and keeps the country order', async () => {
    const started: string[] = [];
    const release: Array<() => void> = [];
    const src = source(
      async () => ['Germany', 'Netherlands'],
      (country) => {
        started.push(country ?? '');
        return new Promise((resolve) =>
          release.push(() => resolve([{ id: country, name: country, country, city: `${country} city` }])),
        );
      },
    );
    const loading = loadCountries(src);
    await new Promise((r) => setTimeout(r, 0));
    // Both requests are out before either has answered.
    expect(started).toEqual(['Germany', 'Netherlands']);
    release[1]();
    release[0]();
    const { entries: list, fromService } = await loading;
    expect(fromService).toBe(true);
    // Nothing is measured yet: the pings come later, from the back end.
    expect(list.map((e) => [e.name, e.nodes.length, e.ping])).toEqual([
      ['Germany', 1, null],
      ['Netherlands', 1, null],
    ]);
  });

  it('counts a failed or empty node answer as no nodes', async () => {
    const src = source(
      async () => ['Germany', 'France', 'Spain'],
      async (country) => {
        if (country === 'France') throw new Error('API error: 502');
        if (country === 'Spain') return undefined;
        return [{ id: 'de', name: 'DE', country, city: 'Berlin' }];
      },
    );
    const { entries: list } = await loadCountries(src);
    expect(list.map((e) => [e.name, serverSubLine(e), e.ping])).toEqual([
      ['Germany', 'Berlin · 1 server', null],
      ['France', '0 servers', null],
      ['Spain', '0 servers', null],
    ]);
  });

  it.each([
    ['fails', () => Promise.reject(new Error('offline'))],
    ['answers no list', () => Promise.resolve({ countries: [] })],
    ['answers nothing', () => Promise.resolve(undefined)],
  ])('falls back to the fixed list when the country list %s', async (_, countries) => {
    const { entries: list, fromService } = await loadCountries(source(countries, async () => []));
    expect(fromService).toBe(false);
    // No node address to measure: no figure rather than a fixed one.
    expect(list.map((e) => [e.name, e.nodes[0].city, e.nodes[0].id, e.nodes[0].name, e.ping])).toEqual([
      ['Netherlands', 'Amsterdam', 'nl-1', 'NL-01', null],
      ['Germany', 'Frankfurt', 'de-1', 'DE-01', null],
      ['Sweden', 'Stockholm', 'se-1', 'SE-01', null],
    ]);
  });

  it('shows an empty country list as no entries', async () => {
    expect(await loadCountries(source(async () => [], async () => []))).toEqual({ entries: [], fromService: true });
  });
});
