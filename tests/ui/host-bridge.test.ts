import { afterEach, describe, expect, it, vi } from 'vitest';
import { createHostBridge, webKitPost, type HostAnswer } from '../../ui/host-bridge';

// A host that records each message and answers from a queue (ok null when the queue is empty).
function recordingHost(answers: (HostAnswer | undefined | Error)[] = []) {
  const sent: object[] = [];
  const post = (message: object) => {
    sent.push(message);
    const next = answers.length ? answers.shift() : { ok: true, value: null };
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  };
  return { sent, post };
}

afterEach(() => vi.restoreAllMocks());

describe('the page bridge a web view puts in place', () => {
  it('reads the store from the snapshot at once and sends writes in order', () => {
    const host = recordingHost();
    const bridge = createHostBridge({ vpn_token: 't1', vpn_settings: '{}' }, host.post);
    expect(bridge.store.get('vpn_token')).toBe('t1');
    expect(bridge.store.get('vpn_missing')).toBeNull();
    bridge.store.set('vpn_token', 't2');
    bridge.store.remove('vpn_settings');
    expect(bridge.store.get('vpn_token')).toBe('t2');
    expect(bridge.store.get('vpn_settings')).toBeNull();
    bridge.startDrag();
    bridge.showWindow?.();
    expect(host.sent).toEqual([
      { op: 'store.set', key: 'vpn_token', value: 't2' },
      { op: 'store.remove', key: 'vpn_settings' },
      { op: 'drag' },
      { op: 'show' },
    ]);
    expect(Object.isFrozen(bridge) && Object.isFrozen(bridge.store)).toBe(true);
  });

  it('settles commands with the host answer: the value, or its error text unchanged', async () => {
    const host = recordingHost([
      { ok: true, value: { state: 'Disconnected' } },
      { ok: false, error: 'unknown command: vpn_nope' },
      undefined,
    ]);
    const bridge = createHostBridge({}, host.post);
    await expect(bridge.invoke('vpn_status')).resolves.toEqual({ state: 'Disconnected' });
    await expect(bridge.invoke('vpn_nope', { a: 1 })).rejects.toBe('unknown command: vpn_nope');
    await expect(bridge.invoke('vpn_status')).rejects.toBe('bridge failure');
    expect(host.sent[1]).toEqual({ op: 'invoke', command: 'vpn_nope', args: { a: 1 } });
    expect(host.sent[0]).toEqual({ op: 'invoke', command: 'vpn_status', args: {} });
  });

  it('keeps a refused store write in the page and only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = recordingHost([{ ok: false, error: 'disk full' }, new Error('refused'), new Error('no window')]);
    const bridge = createHostBridge({}, host.post);
    bridge.store.set('vpn_token', 't');
    bridge.store.remove('vpn_token');
    expect(() => bridge.startDrag()).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    // Both writes warn (in whichever order their answers settle); the drag's failure is silent.
    const warned = warn.mock.calls.map((call) => call[1]);
    expect(warned).toHaveLength(2);
    expect(warned).toEqual(expect.arrayContaining(['disk full', new Error('refused')]));
  });

  it('talks to the WebKit handler only where the view registered one', () => {
    expect(webKitPost({})).toBeUndefined();
    expect(webKitPost({ webkit: { messageHandlers: {} } })).toBeUndefined();
    const postMessage = vi.fn(() => Promise.resolve({ ok: true, value: 1 }));
    const post = webKitPost({ webkit: { messageHandlers: { corvane: { postMessage } } } });
    void post?.({ op: 'drag' });
    expect(postMessage).toHaveBeenCalledWith({ op: 'drag' });
  });
});
