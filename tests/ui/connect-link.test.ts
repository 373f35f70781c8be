import { describe, expect, it } from 'vitest';
import { parseShareLink } from '../../ui/connect-link';

const node = { id: 'n-1', name: 'NL-01', country: 'Netherlands', city: 'Amsterdam', wg_public_key: 'wgKey=' };
const UUID = '0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a';

type Expected = { host?: string; port?: number; uuid?: string; pbk?: string; sid?: string; transport?: string; tls?: string | null };

const R = `${UUID}@h:443`;
const REALITY = 'security=reality&pbk=PK';

// Each link with the record fields it must give (unlisted fields are not checked), or null for
// no result: a link that could only fail later, in sing-box, is refused here.
const cases: Array<[string, string, Expected | null]> = [
  ['full reality link', `vless://${UUID}@nl1.example.net:443?security=reality&pbk=PK1&sid=ab12&type=tcp#NL%20one`,
    { host: 'nl1.example.net', port: 443, uuid: UUID, pbk: 'PK1', sid: 'ab12', transport: 'reality' }],
  ['no scheme gives the same record', `${UUID}@nl1.example.net:443?security=reality&pbk=PK1&sid=ab12&type=tcp`,
    { host: 'nl1.example.net', port: 443, uuid: UUID, pbk: 'PK1', sid: 'ab12', transport: 'reality' }],
  ['upper-case user id', `${UUID.toUpperCase()}@h:1?type=ws`, { uuid: UUID.toUpperCase() }],
  ['fragment reaches no field', `vless://${UUID}@h:443?${REALITY}#frag&sid=zz`, { pbk: 'PK', sid: '' }],
  ['fragment inside the address part', `vless://${UUID}@h:8443#x:1`, null],
  ['reality wins over type', `${R}?${REALITY}&type=grpc`, { transport: 'reality' }],
  ['tls with ws gives ws over TLS to the host', `${R}?security=tls&type=ws`, { transport: 'ws', tls: 'h' }],
  ['tls with grpc gives grpc over TLS', `${R}?security=tls&type=grpc`, { transport: 'grpc', tls: 'h' }],
  ['tls checks the sni when the link names one', `${R}?security=tls&type=ws&sni=cdn.example.net`, { tls: 'cdn.example.net' }],
  ['an empty sni falls back to the host', `${UUID}@203.0.113.7:443?security=tls&type=grpc&sni=`, { tls: '203.0.113.7' }],
  ['no security with ws gives plain ws', `${R}?type=ws`, { transport: 'ws', tls: null }],
  ['security none gives plain grpc', `${R}?security=none&type=grpc&sni=x.example`, { transport: 'grpc', tls: null }],
  ['reality keeps its own handshake', `${R}?${REALITY}&sni=x.example`, { transport: 'reality', tls: null }],
  ['IPv4 host', `${UUID}@203.0.113.7:8443?type=ws`, { host: '203.0.113.7', port: 8443 }],
  ['IPv6 host loses its brackets', `${UUID}@[2001:db8::1]:8443?type=ws`, { host: '2001:db8::1', port: 8443 }],
  ['port text with a trailing slash', `${UUID}@h:443/?type=ws`, { port: 443, transport: 'ws' }],
  ['highest port', `${UUID}@h:65535?type=ws`, { port: 65535 }],
  ['value cut at a second "="', `${R}?${REALITY}&sid=ab=cd`, { sid: 'ab' }],
  ['%2B decodes, a bare + stays', `${R}?security=reality&pbk=a%2Bb+c`, { pbk: 'a+b+c' }],
  ['multi-byte UTF-8 escapes', `${R}?security=reality&pbk=%E2%9C%93%C3%A9`, { pbk: '✓é' }],
  ['escaped key', `${R}?security=reality&%70bk=K`, { pbk: 'K' }],
  ['later duplicate wins', `${R}?${REALITY}&sid=first&sid=second`, { sid: 'second' }],
  ['later key without "=" counts as absent', `${R}?${REALITY}&sid=first&sid`, { sid: '' }],
  ['empty pieces skipped', `${R}?&&security=reality&&pbk=K&&`, { pbk: 'K' }],
  ['text after a second "?" is dropped', `${R}?type=ws?sid=S`, { transport: 'ws', sid: '' }],

  ['port 0', `${UUID}@h:0?type=ws`, null],
  ['port above 65535', `${UUID}@h:70000?type=ws`, null],
  ['port of six digits', `${UUID}@h:000443?type=ws`, null],
  ['trailing garbage after the port', `${UUID}@h:443abc?type=ws`, null],
  ['blanks before the port', `${UUID}@h: 443?type=ws`, null],
  ['a path after the port', `${UUID}@h:443/x?type=ws`, null],
  ['empty host', `${UUID}@:443?type=ws`, null],
  ['IPv6 host without brackets', `${UUID}@2001:db8::1:443?type=ws`, null],
  ['brackets around a name', `${UUID}@[h]:443?type=ws`, null],
  ['blank in the host', `${UUID}@a b:443?type=ws`, null],
  ['user id that is not a UUID', `u@h:443?type=ws`, null],
  ['user id with an escape', `a%20b@h:1?type=ws`, null],
  ['upper-case scheme is not dropped', `VLESS://${UUID}@h:1?type=ws`, null],
  ['a second "@" after the port', `${UUID}@h:5@other:9?type=ws`, null],
  ['reality without pbk', `${R}?security=reality&sid=ab&type=tcp`, null],
  ['reality with an empty pbk', `${R}?security=reality&pbk=&type=tcp`, null],
  ['tls over plain tcp is not Reality', `${R}?security=tls&type=tcp`, null],
  ['tls without a type', `${R}?security=tls`, null],
  ['no security over tcp is not Reality', `${R}?security=none&type=tcp`, null],
  ['neither security nor type', `${R}?pbk=x`, null],
  ['no query at all', R, null],
  ['security compared exactly', `${R}?security=Reality&pbk=K&type=grpc`, null],
  ['unknown transport h2', `${R}?security=tls&type=h2`, null],
  ['an sni that is no host name', `${R}?security=tls&type=ws&sni=a%20b`, null],
  ['an sni with a path', `${R}?security=tls&type=ws&sni=x.example/p`, null],
  ['transport in the wrong case', `${R}?type=WS`, null],
  ['no "@"', `vless://h:443?type=ws`, null],
  ['"@" only after the "?"', `vless://h:443?type=a@b:1`, null],
  ['no ":" in the server part', `${UUID}@host?type=ws`, null],
  ['empty port text', `${UUID}@h:?type=ws`, null],
  ['malformed escape %G1', `${R}?${REALITY}&sid=%G1`, null],
  ['truncated escape', `${R}?${REALITY}&sid=ab%2`, null],
  ['malformed escape in a dropped tail', `${R}?${REALITY}&sid=ab=%zz`, null],
  ['escape that is not UTF-8', `${R}?security=reality&pbk=%C3%28`, null],
  ['lone continuation byte in a key', `${R}?${REALITY}&%80=x`, null],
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
    const seen: Expected = { host: s.host, port: s.port, uuid: s.xray_uuid, pbk: s.xray_public_key, sid: s.xray_short_id, transport: got!.transport, tls: got!.tls_server_name ?? null };
    expect(seen).toMatchObject(want);
  });

  it('copies the node fields unchanged and asks for vless without rules', () => {
    const got = parseShareLink(`${UUID}@h:443?type=ws`, node);
    expect(got).toEqual({
      server: {
        id: 'n-1', name: 'NL-01', host: 'h', port: 443, country: 'Netherlands', city: 'Amsterdam',
        xray_uuid: UUID, xray_public_key: '', xray_short_id: '', wg_public_key: 'wgKey=',
      },
      protocol: 'vless',
      transport: 'ws',
    });
    expect(JSON.stringify(got)).not.toContain('preset_rules');
  });

  it('passes odd node members on for the back end to judge and fills a missing WireGuard key', () => {
    const odd = { id: 5, name: 'X', country: 'C' };
    const got = parseShareLink(`${UUID}@h:1?type=grpc`, odd)!;
    expect(got.server.id).toBe(5);
    expect(got.server.city).toBeUndefined();
    expect(got.server.wg_public_key).toBe('');
  });

  it.each([null, undefined, 42, { config: `${UUID}@h:1?type=ws` }])('gives no result for a link that is not text: %j', (link) => {
    expect(parseShareLink(link, node)).toBeUndefined();
  });
});
