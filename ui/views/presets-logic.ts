// The routing presets list: the built-in presets used when the service cannot list them, the
// descriptions of the built-in names, and the two independent loads.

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

const DESCRIPTIONS: Readonly<Record<string, string>> = {
  'Full tunnel': 'Route all traffic through VPN',
  'Split tunnel': 'Only route selected apps',
  Direct: 'No routing — direct connection',
  'Bypass LAN': 'Keep local network direct',
};

/** Keyed by the exact name; letter case matters. */
export function presetDescription(name: string): string {
  return Object.hasOwn(DESCRIPTIONS, name) ? DESCRIPTIONS[name] : 'Custom routing configuration';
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
