// Routing presets: the service's built-ins and each account's own.
import { randomUUID } from 'node:crypto';

export interface Preset {
  id: string;
  name: string;
  mode: string;
  default_action: string;
  /** Routing rules as the client sends them on: {rule_type, value, action}. Absent: none given. */
  rules?: unknown[];
}

export const presetModes = ['all', 'split', 'direct', 'lan'] as const;
export const defaultActions = ['proxy', 'direct'] as const;

const lanRanges = ['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', 'fc00::/7'];

// "Streaming" has no entry in the client's description table, so it shows the generic text, and
// it carries no rule list, as a service's record may not: the client cannot apply it.
export const builtinPresets: readonly Preset[] = [
  { id: 'builtin-full', name: 'Full tunnel', mode: 'all', default_action: 'proxy', rules: [] },
  {
    id: 'builtin-split',
    name: 'Split tunnel',
    mode: 'split',
    default_action: 'direct',
    rules: [{ rule_type: 'domain_suffix', value: 'example.com', action: 'proxy' }],
  },
  { id: 'builtin-direct', name: 'Direct', mode: 'direct', default_action: 'direct', rules: [] },
  {
    id: 'builtin-lan',
    name: 'Bypass LAN',
    mode: 'lan',
    default_action: 'proxy',
    rules: lanRanges.map((value) => ({ rule_type: 'ip_cidr', value, action: 'direct' })),
  },
  { id: 'builtin-streaming', name: 'Streaming', mode: 'split', default_action: 'direct' },
];

export class UserPresets {
  private readonly byAccount = new Map<string, Preset[]>();

  list(account: string): Preset[] {
    return this.byAccount.get(account) ?? [];
  }

  add(account: string, preset: Omit<Preset, 'id'>): Preset {
    const created = { id: randomUUID(), ...preset };
    this.byAccount.set(account, [...this.list(account), created]);
    return created;
  }

  remove(account: string, id: string): boolean {
    const before = this.list(account);
    const after = before.filter((p) => p.id !== id);
    this.byAccount.set(account, after);
    return after.length !== before.length;
  }

  /** A built-in or one of the account's own presets. */
  find(account: string, id: string): Preset | undefined {
    return builtinPresets.find((p) => p.id === id) ?? this.list(account).find((p) => p.id === id);
  }
}
