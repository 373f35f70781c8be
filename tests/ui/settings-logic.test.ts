import { describe, expect, it } from 'vitest';
import {
  accountText,
  DNS_CYCLE,
  LANGUAGE_CYCLE,
  nextInCycle,
  nextTheme,
  PROTOCOL_CYCLE,
  protocolLabel,
  subscriptionLine,
  themeLabelKey,
} from '../../ui/views/settings-logic';

describe('accountText', () => {
  it.each([
    [undefined, '\u2014'],
    [null, '\u2014'],
    ['', '\u2014'],
    ['1234', '1234'],
    ['12345678901234567890', '12345678901234567890'],
    ['123456789012345678901', '12345678...678901'],
    ['ABCDEFGH-middle-part-UVWXYZ', 'ABCDEFGH...UVWXYZ'],
  ])('%j -> %j', (account, text) => {
    expect(accountText(account)).toBe(text);
  });

  it('shortens to 17 characters without splitting a character', () => {
    const text = accountText('😀'.repeat(21));
    expect(Array.from(text)).toHaveLength(17);
    expect(text).toBe(`${'😀'.repeat(8)}...${'😀'.repeat(6)}`);
  });
});

const english: Record<string, string> = {
  'settings.no_subscription': 'No active subscription',
  'settings.active_until': 'Active until',
};
const t = (key: string) => english[key] ?? key;

describe('subscriptionLine', () => {
  it.each([
    ['no answer', undefined, false, 'No active subscription'],
    ['inactive', { is_active: false, subscription: { plan: 'Pro' } }, false, 'No active subscription'],
    ['no is_active', { subscription: { plan: 'Pro' } }, false, 'No active subscription'],
    [
      'active with a date',
      { is_active: true, subscription: { plan: 'Pro', expires_at: '2026-05-01T00:00:00Z' } },
      true,
      'Pro \u00b7 Active until 2026-05-01',
    ],
    ['active without a plan', { is_active: true, subscription: { expires_at: '2026-05-01T10:00:00Z' } }, true, 'Free \u00b7 Active until 2026-05-01'],
    ['plan null', { is_active: true, subscription: { plan: null } }, true, 'Free'],
    ['empty plan stays empty', { is_active: true, subscription: { plan: '', expires_at: '2027-01-02' } }, true, ' \u00b7 Active until 2027-01-02'],
    ['no subscription member', { is_active: true }, true, 'Free'],
    ['subscription null', { is_active: true, subscription: null }, true, 'Free'],
    ['date part empty', { is_active: true, subscription: { plan: 'Pro', expires_at: 'T10:00' } }, true, 'Pro'],
    ['date without a time', { is_active: true, subscription: { plan: 'Pro', expires_at: '2026-05-01' } }, true, 'Pro \u00b7 Active until 2026-05-01'],
    ['expiry not text', { is_active: true, subscription: { plan: 'Pro', expires_at: 5 } }, true, 'Pro'],
  ])('%s', (_, result, active, text) => {
    expect(subscriptionLine(result, t)).toEqual({ active, text });
  });

  it('takes its two texts from the translation it is given', () => {
    const zh = (key: string) => (key === 'settings.active_until' ? '有效期至' : '无有效订阅');
    expect(subscriptionLine({ is_active: true, subscription: { plan: 'Pro', expires_at: '2026-05-01T00:00:00Z' } }, zh).text).toBe(
      'Pro · 有效期至 2026-05-01',
    );
    expect(subscriptionLine(null, zh).text).toBe('无有效订阅');
  });
});

describe('cycles', () => {
  it.each([
    [PROTOCOL_CYCLE, 'auto', 'reality'],
    [PROTOCOL_CYCLE, 'reality', 'ws'],
    [PROTOCOL_CYCLE, 'ws', 'grpc'],
    [PROTOCOL_CYCLE, 'grpc', 'wireguard'],
    [PROTOCOL_CYCLE, 'wireguard', 'auto'],
    [PROTOCOL_CYCLE, 'vmess', 'auto'],
    [PROTOCOL_CYCLE, 'Reality', 'auto'],
    [DNS_CYCLE, '1.1.1.1', '8.8.8.8'],
    [DNS_CYCLE, '8.8.8.8', 'custom'],
    [DNS_CYCLE, 'custom', '1.1.1.1'],
    [DNS_CYCLE, '9.9.9.9', '1.1.1.1'],
    [LANGUAGE_CYCLE, 'en', 'ru'],
    [LANGUAGE_CYCLE, 'ru', 'uk'],
    [LANGUAGE_CYCLE, 'uk', 'tr'],
    [LANGUAGE_CYCLE, 'tr', 'zh'],
    [LANGUAGE_CYCLE, 'zh', 'es'],
    [LANGUAGE_CYCLE, 'es', 'en'],
    [LANGUAGE_CYCLE, 'de', 'en'],
    [LANGUAGE_CYCLE, '', 'en'],
  ])('%j: %j -> %j', (cycle, value, next) => {
    expect(nextInCycle(cycle, value)).toBe(next);
  });

  it.each([
    ['dark', 'light', 'settings.dark'],
    ['light', 'dark', 'settings.light'],
    ['solarized', 'dark', 'settings.light'],
    ['', 'dark', 'settings.light'],
  ])('theme %j steps to %j and reads %j', (theme, next, key) => {
    expect(nextTheme(theme)).toBe(next);
    expect(themeLabelKey(theme)).toBe(key);
  });

  it.each([
    ['auto', 'Auto'],
    ['reality', 'Reality'],
    ['ws', 'WebSocket'],
    ['grpc', 'gRPC'],
    ['wireguard', 'WireGuard'],
    ['vmess', 'vmess'],
    ['hasOwnProperty', 'hasOwnProperty'],
  ])('protocol %j is shown as %j', (protocol, label) => {
    expect(protocolLabel(protocol)).toBe(label);
  });
});
