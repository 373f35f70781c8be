import { afterEach, describe, expect, it } from 'vitest';
import { invokeCommand, startDrag, storeGet, storeRemove, storeSet } from '../../ui/bridge';
import { installFakeHost, removeFakeHost } from './fake-host';

afterEach(removeFakeHost);

describe('with the desktop host', () => {
  it('passes commands, store calls and drags through to it', async () => {
    const host = installFakeHost({ vpn_settings: '{}' });
    host.invoke = (command, args) => Promise.resolve({ command, args });
    await expect(invokeCommand('vpn_status', { x: 1 })).resolves.toEqual({ command: 'vpn_status', args: { x: 1 } });
    expect(storeGet('vpn_settings')).toBe('{}');
    storeSet('vpn_last_server', 'NL-01');
    storeRemove('vpn_settings');
    startDrag();
    expect(Object.fromEntries(host.data)).toEqual({ vpn_last_server: 'NL-01' });
    expect(host.drags).toBe(1);
  });

  it('hands on the host refusal text unchanged', async () => {
    const host = installFakeHost();
    host.invoke = () => Promise.reject('unknown command: vpn_nope');
    await expect(invokeCommand('vpn_nope')).rejects.toBe('unknown command: vpn_nope');
  });
});

describe('in a plain browser', () => {
  it('keeps the store in memory and refuses commands with a clear message', async () => {
    expect(window.corvane).toBeUndefined();
    expect(storeGet('vpn_token')).toBeNull();
    storeSet('vpn_token', 'secret');
    expect(storeGet('vpn_token')).toBe('secret');
    storeRemove('vpn_token');
    expect(storeGet('vpn_token')).toBeNull();
    expect(() => startDrag()).not.toThrow();
    await expect(invokeCommand('vpn_status')).rejects.toThrow(/desktop host is not available/);
  });
});
