import { describe, expect, it } from 'vitest';
import {
  loadBuiltinPresets,
  loadUserPresets,
  presetDescription,
  presetRules,
} from '../../ui/views/presets-logic';

describe('presetDescription', () => {
  it.each([
    ['Full tunnel', 'Route all traffic through VPN'],
    ['Split tunnel', 'Only route selected apps'],
    ['Direct', 'No routing \u2014 direct connection'],
    ['Bypass LAN', 'Keep local network direct'],
    ['full tunnel', 'Custom routing configuration'],
    ['Gaming', 'Custom routing configuration'],
    ['toString', 'Custom routing configuration'],
    ['', 'Custom routing configuration'],
  ])('%j -> %j', (name, text) => {
    expect(presetDescription(name)).toBe(text);
  });
});

const user = [{ id: 'u1', name: 'Work', mode: 'split', default_action: 'direct' }];

describe('loading presets', () => {
  it('takes the lists the service gives, an empty one included', async () => {
    const src = { listBuiltinPresets: async () => [], listUserPresets: async () => user };
    expect(await loadBuiltinPresets(src)).toEqual([]);
    expect(await loadUserPresets(src)).toEqual(user);
  });

  it.each([
    ['fails', () => Promise.reject(new Error('API error: 500'))],
    ['answers no list', () => Promise.resolve(null)],
  ])('offers no built-in list and no user rows when the service %s', async (_, answer) => {
    const src = { listBuiltinPresets: answer, listUserPresets: answer };
    // A made-up list would carry no rules a connect could send.
    expect(await loadBuiltinPresets(src)).toBeNull();
    expect(await loadUserPresets(src)).toEqual([]);
  });
});

describe('presetRules', () => {
  const preset = (rules: unknown, default_action?: string) => ({ id: 'p', name: 'P', mode: 'split', rules, default_action });
  const lan = { rule_type: 'ip_cidr', value: '10.0.0.0/8', action: 'direct' };
  const everythingDirect = [
    { rule_type: 'ip_cidr', value: '0.0.0.0/0', action: 'direct' },
    { rule_type: 'ip_cidr', value: '::/0', action: 'direct' },
  ];

  it.each([
    ['no rules through the tunnel', preset([], 'proxy'), []],
    ['rules in order, without members the back end does not read', preset([{ ...lan, note: 'x' }, { ...lan, value: 'fc00::/7' }], 'proxy'), [lan, { ...lan, value: 'fc00::/7' }]],
    ['no default action as through the tunnel', preset([lan]), [lan]],
    ['a direct default after its own rules', preset([{ ...lan, action: 'proxy' }], 'direct'), [{ ...lan, action: 'proxy' }, ...everythingDirect]],
    ['no rule list', preset(undefined, 'proxy'), null],
    ['a rule list that is no list', preset({ rule_type: 'ip_cidr' }, 'proxy'), null],
    ['a rule with a missing member', preset([{ rule_type: 'domain', value: 'a.example' }], 'proxy'), null],
    ['a rule in another shape', preset([{ type: 'domain', value: 'a.example', action: 'proxy' }], 'proxy'), null],
    ['a default action it cannot route', preset([], 'block'), null],
  ])('%s', (_, record, rules) => {
    expect(presetRules(record)).toEqual(rules);
  });
});
