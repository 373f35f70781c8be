import { afterEach, describe, expect, it, vi } from 'vitest';
import { connectHost, createHostBridge, MAX_MESSAGE_BYTES, utf8Length, type HostWindow } from '../../ui/host-bridge';

type Reply = (message: { id: number }) => unknown;
const ok: Reply = ({ id }) => JSON.stringify({ id, ok: true, value: null });

// A WebKitGTK-like host: each message's promise settles with the reply text `answer` makes.
function webKitHost(answer: Reply = ok) {
  const sent: Record<string, unknown>[] = [];
  const send = (text: string) => {
    const message = JSON.parse(text);
    sent.push(message);
    const reply = answer(message);
    return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
  };
  return { sent, send };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.restoreAllMocks());

describe('the page bridge a web view puts in place', () => {
  it('reads the store from the snapshot at once and sends writes in order, each with its own id', () => {
    const host = webKitHost();
    const { bridge } = createHostBridge({ vpn_token: 't1', vpn_settings: '{}' }, host);
    expect(bridge.store.get('vpn_token')).toBe('t1');
    expect(bridge.store.get('vpn_missing')).toBeNull();
    bridge.store.set('vpn_token', 't2');
    bridge.store.remove('vpn_settings');
    expect(bridge.store.get('vpn_token')).toBe('t2');
    expect(bridge.store.get('vpn_settings')).toBeNull();
    bridge.startDrag();
    bridge.showWindow?.();
    expect(host.sent).toEqual([
      { id: 1, op: 'store.set', key: 'vpn_token', value: 't2' },
      { id: 2, op: 'store.remove', key: 'vpn_settings' },
      { id: 3, op: 'drag' },
      { id: 4, op: 'show' },
    ]);
    expect(Object.isFrozen(bridge) && Object.isFrozen(bridge.store)).toBe(true);
  });

  it('settles commands with the reply that names them: the value, or its error unchanged', async () => {
    const replies: Record<string, unknown> = {
      vpn_status: { ok: true, value: { state: 'Disconnected' } },
      vpn_nope: { ok: false, error: 'unknown command: vpn_nope' },
    };
    const host = webKitHost((m) =>
      JSON.stringify({ id: m.id, ...(replies[(m as unknown as { command: string }).command] as object) }),
    );
    const { bridge } = createHostBridge({}, host);
    await expect(bridge.invoke('vpn_status')).resolves.toEqual({ state: 'Disconnected' });
    await expect(bridge.invoke('vpn_nope', { a: 1 })).rejects.toBe('unknown command: vpn_nope');
    expect(host.sent[1]).toEqual({ id: 2, op: 'invoke', command: 'vpn_nope', args: { a: 1 } });
  });

  it('fails a message the view refused or answered for another id, and warns for store writes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const answers: Reply[] = [
      () => new Error("refused: not the app's page"),
      ({ id }) => JSON.stringify({ id: id + 10, ok: true, value: 1 }),
      () => 'not json',
      ({ id }) => JSON.stringify({ id, ok: false, error: 'disk full' }),
    ];
    const { bridge } = createHostBridge({}, webKitHost((m) => answers.shift()!(m)));
    await expect(bridge.invoke('vpn_status')).rejects.toBe("refused: not the app's page");
    await expect(bridge.invoke('vpn_status')).rejects.toBe('bridge failure');
    await expect(bridge.invoke('vpn_status')).rejects.toBe('bridge failure');
    bridge.store.set('vpn_token', 't');
    await settle();
    expect(warn).toHaveBeenCalledWith('corvane store:', 'disk full');
    expect(bridge.store.get('vpn_token')).toBe('t');
  });

  it('refuses a message longer than the host reads before the view carries it, counted in UTF-8', async () => {
    const host = webKitHost();
    const { bridge } = createHostBridge({}, host);
    const envelope = JSON.stringify({ id: 1, op: 'invoke', command: 'c', args: { a: '' } }).length;
    const fits = 'x'.repeat(MAX_MESSAGE_BYTES - envelope);
    await expect(bridge.invoke('c', { a: fits })).resolves.toBeNull();
    const wide = 'é'.repeat(Math.ceil((MAX_MESSAGE_BYTES - envelope) / 2) + 1);
    await expect(bridge.invoke('c', { a: wide })).rejects.toBe(
      `bridge message is too large: ${envelope + 2 * wide.length} bytes (at most ${MAX_MESSAGE_BYTES})`,
    );
    expect(host.sent.map((m) => m.id)).toEqual([1]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.store.set('k', 'v'.repeat(MAX_MESSAGE_BYTES));
    await settle();
    expect(host.sent).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith('corvane store:', expect.stringMatching(/^bridge message is too large: /));
  });

  it.each([
    ['ascii', 'abc', 3],
    ['two-byte', 'é', 2],
    ['three-byte', '✓', 3],
    ['surrogate pair', '😀', 4],
    ['lone high surrogate', '\ud83d', 3],
    ['lone low surrogate then ascii', '\ude00a', 4],
  ])('counts %s text as UTF-8 does', (_name, text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });

  it('matches replies that arrive on their own (WebView2) to their messages by id, in any order', async () => {
    let listener: ((event: { data: unknown }) => void) | undefined;
    const posted: string[] = [];
    const target: HostWindow = {
      chrome: {
        webview: {
          postMessage: (text) => void posted.push(text),
          addEventListener: (_type, l) => void (listener = l),
        },
      },
    };
    const bridge = connectHost(target, { vpn_token: 't' })!;
    expect(bridge.store.get('vpn_token')).toBe('t');
    const first = bridge.invoke('vpn_status');
    const second = bridge.invoke('vpn_ping', { hosts: [] });
    const [a, b] = posted.map((text) => JSON.parse(text));
    expect([a.command, b.command]).toEqual(['vpn_status', 'vpn_ping']);
    listener!({ data: JSON.stringify({ id: b.id, ok: true, value: 'pings' }) });
    listener!({ data: JSON.stringify({ id: 999, ok: true, value: 'stray' }) });
    listener!({ data: JSON.stringify({ id: a.id, ok: true, value: 'status' }) });
    await expect(first).resolves.toBe('status');
    await expect(second).resolves.toBe('pings');
  });

  it("turns the host's tray requests into the window's corvane:tray event, and nothing else", () => {
    const seen: unknown[] = [];
    const events = new EventTarget();
    events.addEventListener('corvane:tray', (event) => seen.push((event as CustomEvent).detail));
    const { receive } = createHostBridge({}, { send: () => {}, events });
    for (const text of [
      '{"tray":"connect"}',
      '{"tray":"disconnect"}',
      '{"tray":"format-disk"}', // not a request the page knows
      '{"id":77,"tray":"connect"}', // a reply that happens to carry the field
      'not json',
    ]) {
      receive(text);
    }
    expect(seen).toEqual(['connect', 'disconnect']);
  });

  it("turns the tunnel's transitions into the corvane:tunnel event, as data", () => {
    const seen: unknown[] = [];
    const events = new EventTarget();
    events.addEventListener('corvane:tunnel', (event) => seen.push((event as CustomEvent).detail));
    const { receive } = createHostBridge({}, { send: () => {}, events });
    for (const text of [
      '{"tunnel":{"state":"reconnecting","attempt":2}}',
      '{"tunnel":"connected"}', // not a record
      '{"tunnel":null}',
      '{"id":3,"tunnel":{"state":"connected"}}', // a reply, not the host's own message
    ]) {
      receive(text);
    }
    expect(seen).toEqual([{ state: 'reconnecting', attempt: 2 }]);
  });

  it("takes WebKit's host messages from the window's corvane:host event", () => {
    const window = Object.assign(new EventTarget(), {
      webkit: { messageHandlers: { corvane: { postMessage: () => Promise.resolve('{}') } } },
    });
    const trays: unknown[] = [];
    const tunnels: unknown[] = [];
    window.addEventListener('corvane:tray', (event) => trays.push((event as CustomEvent).detail));
    window.addEventListener('corvane:tunnel', (event) => tunnels.push((event as CustomEvent).detail));
    expect(connectHost(window, {})).toBeDefined();
    window.dispatchEvent(new CustomEvent('corvane:host', { detail: '{"tray":"disconnect"}' }));
    window.dispatchEvent(new CustomEvent('corvane:host', { detail: '{"tunnel":{"state":"blocked","cause":"leftover"}}' }));
    expect(trays).toEqual(['disconnect']);
    expect(tunnels).toEqual([{ state: 'blocked', cause: 'leftover' }]);
  });

  it("hands the page the tunnel the host had when it made the page, unchangeable", () => {
    const told = { state: 'connected', server: 'NL-01', protocol: 'VLESS' };
    const { bridge } = createHostBridge({}, { send: () => {} }, told);
    told.state = 'disconnected'; // the host's object, changed later, is not the page's
    expect(bridge.tunnel).toEqual({ state: 'connected', server: 'NL-01', protocol: 'VLESS' });
    expect(Object.isFrozen(bridge.tunnel)).toBe(true);
    expect(createHostBridge({}, { send: () => {} }).bridge.tunnel).toBeNull();
    expect(createHostBridge({}, { send: () => {} }, 'connected' as never).bridge.tunnel).toBeNull();
  });

  it('uses the WebKit handler where the view registered one, and nothing where there is none', async () => {
    expect(connectHost({}, {})).toBeUndefined();
    expect(connectHost({ webkit: { messageHandlers: {} } }, {})).toBeUndefined();
    const postMessage = vi.fn((text: string) =>
      Promise.resolve(JSON.stringify({ id: JSON.parse(text).id, ok: true, value: 7 })),
    );
    const bridge = connectHost({ webkit: { messageHandlers: { corvane: { postMessage } } } }, {})!;
    await expect(bridge.invoke('vpn_status')).resolves.toBe(7);
    expect(typeof postMessage.mock.calls[0][0]).toBe('string');
  });
});
