// The routing presets list: the descriptions of the built-in names, the two independent loads,
// and the rules a preset record gives a connect.

import type { RouteRule } from '../store';

import { translate } from '../i18n';

/** The part of a preset record the presets list reads. */
export interface PresetRecord {
  id: string;
  name: string;
  mode: string;
  default_action?: string;
  /** The preset's routing rules; a record without them cannot be applied. */
  rules?: unknown;
}

// Everything no rule of the preset matched, for a preset whose default is the direct path: the
// tunnel's own default is the proxy.
const EVERYTHING_DIRECT: readonly RouteRule[] = [
  { rule_type: 'ip_cidr', value: '0.0.0.0/0', action: 'direct' },
  { rule_type: 'ip_cidr', value: '::/0', action: 'direct' },
];

const isRule = (rule: unknown): rule is RouteRule => {
  const r = rule as Partial<RouteRule> | null;
  return (
    typeof r === 'object' &&
    r !== null &&
    typeof r.rule_type === 'string' &&
    typeof r.value === 'string' &&
    typeof r.action === 'string'
  );
};

/**
 * The rules a connect sends for `preset`, its default action last; null when the record gives
 * no rule list, a malformed rule, or a default action this client cannot route.
 */
export function presetRules(preset: PresetRecord): RouteRule[] | null {
  const { rules, default_action: fallback = 'proxy' } = preset;
  if (!Array.isArray(rules) || !rules.every(isRule)) return null;
  if (fallback !== 'proxy' && fallback !== 'direct') return null;
  const own = rules.map(({ rule_type, value, action }) => ({ rule_type, value, action }));
  return fallback === 'direct' ? [...own, ...EVERYTHING_DIRECT] : own;
}

type Translate = (key: string) => string;
const english: Translate = (key) => translate(key, 'en');

// The built-in names the service uses, with the keys of their words in every language.
const BUILTIN_KEYS: Readonly<Record<string, string>> = {
  'Full tunnel': 'presets.full_tunnel',
  'Split tunnel': 'presets.split_tunnel',
  Direct: 'presets.direct',
  'Bypass LAN': 'presets.bypass_lan',
};

/** A built-in name in the user's language; any other name (the user's own) as it is. */
export function presetName(name: string, tr: Translate = english): string {
  return Object.hasOwn(BUILTIN_KEYS, name) ? tr(BUILTIN_KEYS[name]) : name;
}

/** Keyed by the exact name; letter case matters. */
export function presetDescription(name: string, tr: Translate = english): string {
  return tr(Object.hasOwn(BUILTIN_KEYS, name) ? `${BUILTIN_KEYS[name]}_desc` : 'presets.custom_desc');
}

/** What loading needs from the service client. */
export interface PresetSource {
  listBuiltinPresets(): Promise<unknown>;
  listUserPresets(): Promise<unknown>;
}

/**
 * Built-ins, or null when they cannot be had (an answer that is no list included): a made-up
 * list would carry no rules the tunnel could apply.
 */
export async function loadBuiltinPresets(source: PresetSource): Promise<PresetRecord[] | null> {
  try {
    const list = await source.listBuiltinPresets();
    return Array.isArray(list) ? (list as PresetRecord[]) : null;
  } catch {
    return null;
  }
}

/** The user's presets, or none when they cannot be had. */
export async function loadUserPresets(source: PresetSource): Promise<PresetRecord[]> {
  try {
    const list = await source.listUserPresets();
    return Array.isArray(list) ? (list as PresetRecord[]) : [];
  } catch {
    return [];
  }
}
