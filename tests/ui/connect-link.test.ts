import { describe, expect, it } from 'vitest';
import { parseShareLink } from '../../ui/connect-link';

const node = { id: 'n-1', name: 'NL-01', country: 'Netherlands', city: 'Amsterdam', wg_public_key: 'wgKey=' };
const UUID = '0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a';

type Expected = { host?: string; port?: number; uuid?: string; pbk?: string; sid?: string; transport?: string };

// Each link with the record fields it must give (unlisted fields are not checked), or null for no result.
const cases: Array<[string, string, Expected | null]> = [
  ['full reality link', `vless://${UUID}@nl1.example.net:443?security=reality&pbk=PK1&sid=ab12&type=tcp#NL%20one`,
    { host: 'nl1.example.net', port: 443, uuid: UUID, pbk: 'PK1', sid: 'ab12', transport: 'reality' }],
  ['no scheme gives the same record', `${UUID}@nl1.example.net:443?security=reality&pbk=PK1&sid=ab12&type=tcp`,
    { host: 'nl1.example.net', port: 443, uuid: UUID, pbk: 'PK1', sid: 'ab12', transport: 'reality' }],
  ['fragment reaches no field', `vless://${UUID}@h:443?pbk=PK#frag&sid=zz&type=ws`,
    { pbk: 'PK', sid: '', transport: 'tcp' }],
  ['fragment inside the address part', `vless://${UUID}@h:8443#x:1`, { host: 'h', port: 8443 }],
  ['reality wins over type', `u@h:1?security=reality&type=grpc`, { transport: 'reality' }],
  ['tls with ws gives ws', `u@h:1?security=tls&type=ws`, { transport: 'ws' }],
  ['neither gives tcp', `u@h:1?pbk=x`, { transport: 'tcp' }],
  ['empty type gives tcp', `u@h:1?type=`, { transport: 'tcp' }],
  ['security compared exactly', `u@h:1?security=Reality&type=grpc`, { transport: 'grpc' }],
  ['no query at all', `u@h:1`, { pbk: '', sid: '', transport: 'tcp' }],
  ['bracketed IPv6 keeps its brackets', `u@[2001:db8::1]:8443?type=ws`, { host: '[2001:db8::1]', port: 8443 }],
  ['port text with a trailing slash', `u@h:443/?type=ws`, { port: 443, transport: 'ws' }],
  ['leading blanks before the port', `u@h: \t80abc`, { port: 80 }],
  ['port above 65535 is passed on', `u@h:70000`, { port: 70000 }],
  ['value cut at a second "="', `u@h:1?sid=ab=cd`, { sid: 'ab' }],
  ['%2B decodes, a bare + stays', `u@h:1?pbk=a%2Bb+c`, { pbk: 'a+b+c' }],
  ['multi-byte UTF-8 escapes', `u@h:1?pbk=%E2%9C%93%C3%A9`, { pbk: '✓é' }],
  ['escaped key', `u@h:1?%70bk=K`, { pbk: 'K' }],
  ['later duplicate wins', `u@h:1?sid=first&sid=second`, { sid: 'second' }],
  ['later key without "=" counts as absent', `u@h:1?sid=first&sid`, { sid: '' }],
  ['empty pieces skipped', `u@h:1?&&pbk=K&&`, { pbk: 'K' }],
  ['text after a second "?" is dropped', `u@h:1?pbk=K?sid=S`, { pbk: 'K', sid: '' }],
  ['user id is not decoded', `a%20b@h:1`, { uuid: 'a%20b' }],
  ['upper-case scheme is not dropped', `VLESS://u@h:1`, { uuid: 'VLESS://u' }],
  ['server part ends at a second "@"', `u@h:5@other:9`, { host: 'h', port: 5 }],
  ['no "@"', `vless://h:443?type=ws`, null],
  ['"@" only after the "?"', `vless://h:443?type=a@b:1`, null],
  ['no ":" in the server part', `u@host?type=ws`, null],
  ['port text without digits', `u@h:abc`, null],
  ['empty port text', `u@h:`, null],
  ['malformed escape %G1', `u@h:1?pbk=%G1`, null],
  ['truncated escape', `u@h:1?pbk=ab%2`, null],
  ['malformed escape in a dropped tail', `u@h:1?sid=ab=%zz`, null],
  ['escape that is not UTF-8', `u@h:1?pbk=%C3%28`, null],
  ['lone continuation byte in a key', `u@h:1?%80=x`, null],
  ['WireGuard configuration is not a link', '[Interface]\nPrivateKey = abc\n[Peer]\nEndpoint = 1.2.3.4:51820', null],
];

describe('parseShareLink', () => {
  it.each(cases)('%s', (_name, link, want) => {
    const got = parseShareLink(link, node);
    if (want === null) {
      expect(got).toBeUndefined();
      return;
    }
    expect(got).toBeDefined();
    const s = got!.server;
    const seen: Expected = { host: s.host, port: s.port, uuid: s.xray_uuid, pbk: s.xray_public_key, sid: s.xray_short_id, transport: got!.transport };
    expect(seen).toMatchObject(want);
  });

  it('copies the node fields unchanged and asks for vless without rules', () => {
    const got = parseShareLink(`${UUID}@h:443`, node);
    expect(got).toEqual({
      server: {
        id: 'n-1', name: 'NL-01', host: 'h', port: 443, country: 'Netherlands', city: 'Amsterdam',
        xray_uuid: UUID, xray_public_key: '', xray_short_id: '', wg_public_key: 'wgKey=',
      },
      protocol: 'vless',
      transport: 'tcp',
    });
    expect(JSON.stringify(got)).not.toContain('preset_rules');
  });

  it('passes odd node members on for the back end to judge and fills a missing WireGuard key', () => {
    const odd = { id: 5, name: 'X', country: 'C' };
    const got = parseShareLink('u@h:1', odd)!;
    expect(got.server.id).toBe(5);
    expect(got.server.city).toBeUndefined();
    expect(got.server.wg_public_key).toBe('');
  });

  it.each([null, undefined, 42, { config: 'u@h:1' }])('gives no result for a link that is not text: %j', (link) => {
    expect(parseShareLink(link, node)).toBeUndefined();
  });
});
