import { describe, expect, it } from 'vitest';
import {
  fallbackPresets,
  loadBuiltinPresets,
  loadUserPresets,
  presetDescription,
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
  ])('falls back to the built-in list and no user rows when the service %s', async (_, answer) => {
    const src = { listBuiltinPresets: answer, listUserPresets: answer };
    expect((await loadBuiltinPresets(src)).map((p) => [p.id, p.name, p.mode, p.default_action])).toEqual([
      ['full', 'Full tunnel', 'all', 'proxy'],
      ['split', 'Split tunnel', 'split', 'direct'],
      ['direct', 'Direct', 'direct', 'direct'],
      ['bypass', 'Bypass LAN', 'lan', 'proxy'],
    ]);
    expect(await loadUserPresets(src)).toEqual([]);
  });

  it('hands out a fresh fallback list each time', () => {
    fallbackPresets()[0].name = 'changed';
    expect(fallbackPresets()[0].name).toBe('Full tunnel');
  });
});
