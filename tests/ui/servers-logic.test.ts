import { describe, expect, it, vi } from 'vitest';
import { countryCode } from '../../ui/views/country-codes';
import {
  type CountryEntry,
  type CountrySource,
  filterCountries,
  loadCountries,
  pingText,
  serverSubLine,
  sortCountries,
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
    // ISO 3166 codes, not the first two letters of the name.
    ['Iceland', 'IS'],
    ['Turkey', 'TR'],
    ['Latvia', 'LV'],
    ['Austria', 'AT'],
    ['South Korea', 'KR'],
    ['Ukraine', 'UA'],
    // No code for what is no country: the tile stays empty rather than made up.
    [' germany', ''],
    ['x', ''],
    ['', ''],
    ['constructor', ''],
    ['Unknown Region', ''],
    ['European Union', ''],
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
const city = (name: string) => ({ id: name, name, country: '', city: name });
const withCities: CountryEntry[] = [
  { name: 'Germany', nodes: [city('Frankfurt'), city('Berlin')], ping: null },
  { name: 'Iceland', nodes: [city('Reykjavik')], ping: null },
  { name: 'Netherlands', nodes: [city('Amsterdam')], ping: null },
];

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

  it.each([
    ['berl', ['Germany']],
    ['REYK', ['Iceland']],
    ['is', ['Iceland']],
    ['IS', ['Iceland']],
    ['de', ['Germany']],
    ['nl', ['Netherlands']],
    // A code matches whole only: "e" is part of names and cities, not of the code "DE".
    ['e', ['Germany', 'Iceland', 'Netherlands']],
    ['ams', ['Netherlands']],
    [' ber', []],
  ])('%j finds %j by city or code', (search, shown) => {
    expect(filterCountries(withCities, search).map((e) => e.name)).toEqual(shown);
  });
});

describe('sortCountries', () => {
  const measured: CountryEntry[] = [
    { name: 'Sweden', nodes: [], ping: null },
    { name: 'Austria', nodes: [], ping: 40 },
    { name: 'Japan', nodes: [], ping: 12 },
    { name: 'Iceland', nodes: [], ping: null },
    { name: 'Germany', nodes: [], ping: 40 },
  ];

  it.each([
    ['name', ['Austria', 'Germany', 'Iceland', 'Japan', 'Sweden']],
    // Unmeasured last; equal figures by name.
    ['ping', ['Japan', 'Austria', 'Germany', 'Iceland', 'Sweden']],
  ] as const)('by %s', (order, shown) => {
    const before = measured.map((e) => e.name);
    expect(sortCountries(measured, order).map((e) => e.name)).toEqual(shown);
    expect(measured.map((e) => e.name)).toEqual(before);
  });

  it("sorts names by the user's language", () => {
    const list = ['Zambia', 'Österreich', 'Oman'].map((name) => ({ name, nodes: [], ping: null }));
    expect(sortCountries(list, 'name', 'tr').map((e) => e.name)).toEqual(['Oman', 'Österreich', 'Zambia']);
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
  ])('offers no list when the country list %s', async (_, countries) => {
    const nodes = vi.fn(async () => []);
    // A made-up list could be picked but never connected to.
    expect(await loadCountries(source(countries, nodes))).toEqual({ entries: [], fromService: false });
    expect(nodes).not.toHaveBeenCalled();
  });

  it('shows an empty country list as no entries', async () => {
    expect(await loadCountries(source(async () => [], async () => []))).toEqual({ entries: [], fromService: true });
  });
});
