// ISO 3166 two-letter codes for the country tiles and the search of the servers list, found from
// the English name the service uses. The platform's own region names (Intl.DisplayNames) give
// the code of every country; the table holds the short and older names a service may use.
const COUNTRY_CODES: Readonly<Record<string, string>> = {
  netherlands: 'NL',
  germany: 'DE',
  france: 'FR',
  sweden: 'SE',
  finland: 'FI',
  norway: 'NO',
  iceland: 'IS',
  denmark: 'DK',
  switzerland: 'CH',
  austria: 'AT',
  romania: 'RO',
  ukraine: 'UA',
  russia: 'RU',
  'united kingdom': 'GB',
  uk: 'GB',
  usa: 'US',
  'united states': 'US',
  canada: 'CA',
  spain: 'ES',
  japan: 'JP',
  singapore: 'SG',
  australia: 'AU',
  'hong kong': 'HK',
  brazil: 'BR',
  india: 'IN',
  italy: 'IT',
  poland: 'PL',
  czechia: 'CZ',
  turkey: 'TR',
  'south korea': 'KR',
  'czech republic': 'CZ',
};

// Codes that name no country: user-assigned ones and the reserved EU, EZ and UN.
const NO_COUNTRY = /^(AA|Q[M-Z]|X[A-Z]|ZZ|EU|EZ|UN)$/;
const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';

let regionCodes: Map<string, string> | null = null;

/** Lower-cased English region name to code, made once from the platform's region names. */
function regionTable(): Map<string, string> {
  if (regionCodes) return regionCodes;
  regionCodes = new Map();
  const names = new Intl.DisplayNames(['en'], { type: 'region', fallback: 'none' });
  for (const first of LETTERS) {
    for (const second of LETTERS) {
      const code = first + second;
      if (NO_COUNTRY.test(code)) continue;
      const name = names.of(code);
      if (name && name !== code) regionCodes.set(name.toLowerCase(), code);
    }
  }
  return regionCodes;
}

/** The code of a known country, else null. */
export function knownCountryCode(name: string): string | null {
  return countryCode(name) || null;
}

/** The ISO 3166 code of a country name, or "" for a name that is no known country. */
export function countryCode(name: string): string {
  const key = name.toLowerCase();
  // hasOwn keeps names such as "constructor" from reaching Object.prototype.
  if (Object.hasOwn(COUNTRY_CODES, key)) return COUNTRY_CODES[key];
  return regionTable().get(key) ?? '';
}
