// The settings page's derived texts and value cycles. Every function is pure; the view feeds
// the results to the store.

export const PROTOCOL_CYCLE = ['auto', 'reality', 'ws', 'grpc', 'wireguard'] as const;
export const DNS_CYCLE = ['1.1.1.1', '8.8.8.8', 'custom'] as const;
export const LANGUAGE_CYCLE = ['en', 'ru', 'uk', 'tr', 'zh', 'es'] as const;

const PROTOCOL_LABELS: Readonly<Record<string, string>> = {
  auto: 'Auto',
  reality: 'Reality',
  ws: 'WebSocket',
  grpc: 'gRPC',
  wireguard: 'WireGuard',
};

/** The entry after `value`, wrapping round; a value outside the cycle steps to its first entry. */
export function nextInCycle(cycle: readonly string[], value: string): string {
  const at = cycle.indexOf(value);
  return cycle[at < 0 ? 0 : (at + 1) % cycle.length];
}

/** Dark goes to light; anything else (light or a stored stray value) goes to dark. */
export function nextTheme(theme: string): string {
  return theme === 'dark' ? 'light' : 'dark';
}

/** Only "dark" reads as dark; the theme row shows every other value as light. */
export function themeLabelKey(theme: string): 'settings.dark' | 'settings.light' {
  return theme === 'dark' ? 'settings.dark' : 'settings.light';
}

/** A stored protocol outside the known set is shown as it is. */
export function protocolLabel(protocol: string): string {
  return Object.hasOwn(PROTOCOL_LABELS, protocol) ? PROTOCOL_LABELS[protocol] : protocol;
}

/** "—" without an account; numbers longer than 20 characters are shortened to 8 + "..." + 6. */
export function accountText(account: string | null | undefined): string {
  if (!account) return '—';
  // Counted by code point so a shortened number never ends on half a character.
  const chars = Array.from(account);
  if (chars.length <= 20) return account;
  return `${chars.slice(0, 8).join('')}...${chars.slice(-6).join('')}`;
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
  translateKey: (key: string) => string,
): SubscriptionLine {
  const active = result?.is_active === true;
  if (!active) return { active, text: translateKey('settings.no_subscription') };
  const plan = result?.subscription?.plan;
  const planText = plan === undefined || plan === null ? 'Free' : String(plan);
  const date = expiryDate(result?.subscription?.expires_at);
  if (date === null) return { active, text: planText };
  return { active, text: `${planText} · ${translateKey('settings.active_until')} ${date}` };
}
