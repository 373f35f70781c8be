// The settings page's derived texts and the lists its values are chosen from. Every function
// is pure; the view feeds the results to the store.

import { languageCodes, languageNames } from '../i18n';

export interface Choice {
  value: string;
  label: string;
}

type Translate = (key: string) => string;

const PROTOCOL_LABELS: Readonly<Record<string, string>> = {
  reality: 'Reality',
  ws: 'WebSocket',
  grpc: 'gRPC',
  wireguard: 'WireGuard',
};

/** A stored value the list does not hold is offered too, so the control shows what is stored. */
function withCurrent(choices: Choice[], value: string, label: string): Choice[] {
  return choices.some((c) => c.value === value) ? choices : [{ value, label }, ...choices];
}

/** "Auto" in the user's language; the transports by their own names; a stray value as it is. */
export function protocolChoices(value: string, tr: Translate): Choice[] {
  const known = [{ value: 'auto', label: tr('settings.protocol_auto') }].concat(
    Object.entries(PROTOCOL_LABELS).map(([v, label]) => ({ value: v, label })),
  );
  return withCurrent(known, value, value);
}

export function dnsChoices(value: string, tr: Translate): Choice[] {
  const known = [
    { value: '1.1.1.1', label: '1.1.1.1' },
    { value: '8.8.8.8', label: '8.8.8.8' },
    { value: 'custom', label: tr('settings.dns_custom') },
  ];
  return withCurrent(known, value, value);
}

export const THEMES = ['system', 'light', 'dark'] as const;

/** Any stored theme other than the three draws dark, so the list shows it as dark. */
export function themeValue(theme: string): string {
  return (THEMES as readonly string[]).includes(theme) ? theme : 'dark';
}

export function themeChoices(tr: Translate): Choice[] {
  return THEMES.map((value) => ({ value, label: tr(`settings.${value}`) }));
}

/** Each language by its own name; a stored code outside the six is shown without a name. */
export function languageChoices(value: string): Choice[] {
  const known = languageCodes.map((code) => ({ value: code, label: languageNames[code] ?? code }));
  return withCurrent(known, value, '');
}

/**
 * "—" without an account; a number of letters and digits in groups of four, as the sign-in
 * field shows it; numbers longer than 20 characters shortened to 8 + "..." + 6.
 */
export function accountText(account: string | null | undefined): string {
  if (!account) return '—';
  // Counted by code point so a shortened number never ends on half a character.
  const chars = Array.from(account);
  if (chars.length > 20) return `${chars.slice(0, 8).join('')}...${chars.slice(-6).join('')}`;
  if (!/^[0-9A-Za-z]+$/.test(account)) return account;
  return account.match(/.{1,4}/g)!.join('-');
}

/** The subscription answer as far as the account card reads it. */
export interface SubscriptionResult {
  is_active?: unknown;
  subscription?: { expires_at?: unknown; plan?: unknown } | null;
}

export interface SubscriptionLine {
  active: boolean;
  text: string;
}

/** The date part of an ISO 8601 date-time: what stands before its first "T". */
export function expiryDate(expiresAt: unknown): string | null {
  if (typeof expiresAt !== 'string') return null;
  const date = expiresAt.split('T', 1)[0];
  return date === '' ? null : date;
}

/** "Plan · Active until DATE", the plan alone without a date, or the no-subscription text. */
export function subscriptionLine(
  result: SubscriptionResult | null | undefined,
  translateKey: Translate,
): SubscriptionLine {
  const active = result?.is_active === true;
  if (!active) return { active, text: translateKey('settings.no_subscription') };
  const plan = result?.subscription?.plan;
  const planText = plan === undefined || plan === null ? translateKey('settings.plan_free') : String(plan);
  const date = expiryDate(result?.subscription?.expires_at);
  if (date === null) return { active, text: planText };
  return { active, text: `${planText} · ${translateKey('settings.active_until')} ${date}` };
}
