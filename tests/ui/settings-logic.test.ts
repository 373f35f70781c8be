import { describe, expect, it } from 'vitest';
import { translate } from '../../ui/i18n';
import {
  accountText,
  dnsChoices,
  languageChoices,
  protocolChoices,
  subscriptionLine,
  themeValue,
} from '../../ui/views/settings-logic';

describe('accountText', () => {
  it.each([
    [undefined, '\u2014'],
    [null, '\u2014'],
    ['', '\u2014'],
    ['1234', '1234'],
    ['12345678901234567890', '1234-5678-9012-3456-7890'],
    ['3449152895760041', '3449-1528-9576-0041'],
    ['123456', '1234-56'],
    ['1234-5678', '1234-5678'],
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

const t = (key: string) => translate(key, 'en');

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
    const zh = (key: string) => translate(key, 'zh');
    expect(subscriptionLine({ is_active: true, subscription: { plan: 'Pro', expires_at: '2026-05-01T00:00:00Z' } }, zh).text).toBe(
      'Pro · 有效期至 2026-05-01',
    );
    expect(subscriptionLine(null, zh).text).toBe(translate('settings.no_subscription', 'zh'));
    expect(subscriptionLine({ is_active: true }, zh).text).toBe(translate('settings.plan_free', 'zh'));
  });
});

describe('choice lists', () => {
  const values = (choices: Array<{ value: string }>) => choices.map((c) => c.value);
  const labels = (choices: Array<{ label: string }>) => choices.map((c) => c.label);

  it.each([
    ['auto', ['auto', 'reality', 'ws', 'grpc', 'wireguard']],
    ['vmess', ['vmess', 'auto', 'reality', 'ws', 'grpc', 'wireguard']],
    ['hasOwnProperty', ['hasOwnProperty', 'auto', 'reality', 'ws', 'grpc', 'wireguard']],
  ])('protocol %j is offered among %j', (current, offered) => {
    expect(values(protocolChoices(current, t))).toEqual(offered);
  });

  it('names the protocols, only "Auto" in the user\'s language', () => {
    expect(labels(protocolChoices('auto', (k) => translate(k, 'es')))).toEqual(['Automático', 'Reality', 'WebSocket', 'gRPC', 'WireGuard']);
  });

  it.each([
    ['1.1.1.1', ['1.1.1.1', '8.8.8.8', 'custom']],
    ['9.9.9.9', ['9.9.9.9', '1.1.1.1', '8.8.8.8', 'custom']],
  ])('DNS %j is offered among %j', (current, offered) => {
    expect(values(dnsChoices(current, t))).toEqual(offered);
  });

  it.each([
    ['system', 'system'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['solarized', 'dark'],
    ['', 'dark'],
  ])('theme %j is shown as %j, the palette it draws', (theme, shown) => {
    expect(themeValue(theme)).toBe(shown);
  });

  it('offers the six languages by their own names, a stray code without one', () => {
    expect(labels(languageChoices('en'))).toEqual(['English', 'Русский', 'Українська', 'Türkçe', '中文', 'Español']);
    expect(languageChoices('de')[0]).toEqual({ value: 'de', label: '' });
  });
});
