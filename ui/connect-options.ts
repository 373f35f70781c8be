// What a connect sends beside the server: the chosen preset's rules and the chosen resolver.

import { isIpAddress } from './ip-address';
import type { ChosenPreset, RouteRule, Settings } from './store';

export interface ConnectOptions {
  preset_rules?: RouteRule[];
  dns_server?: string;
}

/** The resolver's address for the `dns` setting; none for a custom text that is no address. */
export function resolverAddress(settings: Pick<Settings, 'dns' | 'customDns'>): string | undefined {
  const chosen = settings.dns === 'custom' ? settings.customDns : settings.dns;
  return typeof chosen === 'string' && isIpAddress(chosen) ? chosen : undefined;
}

export function connectOptions(settings: Settings, preset: ChosenPreset | null): ConnectOptions {
  const options: ConnectOptions = {};
  if (preset) options.preset_rules = preset.rules;
  const dns = resolverAddress(settings);
  if (dns !== undefined) options.dns_server = dns;
  return options;
}
