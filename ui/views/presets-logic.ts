// The routing presets list: the built-in presets used when the service cannot list them, the
// descriptions of the built-in names, and the two independent loads.

import { translate } from '../i18n';

/** The part of a preset record the presets list reads. */
export interface PresetRecord {
  id: string;
  name: string;
  mode: string;
  default_action?: string;
}

export const INITIAL_PRESET = 'Full tunnel';

/** A fresh copy each time, so no caller can alter the list another showing will use. */
export function fallbackPresets(): PresetRecord[] {
  return [
    { id: 'full', name: 'Full tunnel', mode: 'all', default_action: 'proxy' },
    { id: 'split', name: 'Split tunnel', mode: 'split', default_action: 'direct' },
    { id: 'direct', name: 'Direct', mode: 'direct', default_action: 'direct' },
    { id: 'bypass', name: 'Bypass LAN', mode: 'lan', default_action: 'proxy' },
  ];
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

/** Built-ins, or the fallback list when they cannot be had (an answer that is no list included). */
export async function loadBuiltinPresets(source: PresetSource): Promise<PresetRecord[]> {
  try {
    const list = await source.listBuiltinPresets();
    return Array.isArray(list) ? (list as PresetRecord[]) : fallbackPresets();
  } catch {
    return fallbackPresets();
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
