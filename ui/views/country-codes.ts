// Two-letter codes for the country tiles of the servers list, keyed by the lower-cased name the
// service uses. Names outside the table fall back to their first two letters.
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
};

/** The code of a country the table knows, else null (a guess from letters names no country). */
export function knownCountryCode(name: string): string | null {
  const key = name.toLowerCase();
  return Object.hasOwn(COUNTRY_CODES, key) ? COUNTRY_CODES[key] : null;
}

export function countryCode(name: string): string {
  const key = name.toLowerCase();
  // hasOwn keeps names such as "constructor" from reaching Object.prototype.
  if (Object.hasOwn(COUNTRY_CODES, key)) return COUNTRY_CODES[key];
  // By code point, so a name that starts outside the basic plane is not cut mid-character.
  return Array.from(name).slice(0, 2).join('').toUpperCase();
}
