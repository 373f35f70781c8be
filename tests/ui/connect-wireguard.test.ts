import { describe, expect, it } from 'vitest';
import { parseWireGuardConfig } from '../../ui/connect-wireguard';

const node = { id: 'jp-1', name: 'JP-01', country: 'Japan', city: 'Tokyo', wg_public_key: 'node-key' };
const CLIENT_KEY = 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=';
const PEER_KEY = 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=';

/** The configuration as the service writes it, with one line changed or added where asked. */
function config(change: Record<string, string | null> = {}, extra = ''): string {
  const lines: Array<[string, string]> = [
    ['PrivateKey', CLIENT_KEY],
    ['Address', '10.66.4.20/32'],
    ['DNS', '1.1.1.1'],
    ['[Peer]', ''],
    ['PublicKey', PEER_KEY],
    ['AllowedIPs', '0.0.0.0/0, ::/0'],
    ['Endpoint', '198.51.100.7:51820'],
  ];
  const body = lines
    .filter(([key]) => change[key] !== null)
    .map(([key, value]) => (key.startsWith('[') ? `\n${key}` : `${key} = ${change[key] ?? value}`));
  return ['[Interface]', ...body, extra, ''].join('\n');
}

type Expected = { host: string; port: number; address: string } | null;

const cases: Array<[string, string, Expected]> = [
  ['the service\'s configuration', config(), { host: '198.51.100.7', port: 51820, address: '10.66.4.20/32' }],
  ['CRLF lines, comments and other key cases',
    config().replace(/\n/g, '\r\n').replace('PrivateKey', 'privatekey').replace('[Peer]', '# the server\r\n[peer]'),
    { host: '198.51.100.7', port: 51820, address: '10.66.4.20/32' }],
  ['a host name endpoint on another port', config({ Endpoint: 'wg.example.net:4500' }),
    { host: 'wg.example.net', port: 4500, address: '10.66.4.20/32' }],
  ['a bracketed IPv6 endpoint loses its brackets', config({ Endpoint: '[2001:db8::7]:51820' }),
    { host: '2001:db8::7', port: 51820, address: '10.66.4.20/32' }],
  ['the IPv4 address of a list', config({ Address: 'fd00::20/128, 10.66.4.20/32' }),
    { host: '198.51.100.7', port: 51820, address: '10.66.4.20/32' }],
  ['a second peer does not replace the first', config({}, '[Peer]\nEndpoint = 192.0.2.1:1\nPublicKey = ' + CLIENT_KEY),
    { host: '198.51.100.7', port: 51820, address: '10.66.4.20/32' }],
  ['no private key', config({ PrivateKey: null }), null],
  ['a private key that is not 32 bytes of base64', config({ PrivateKey: 'PLACEHOLDER_CLIENT_KEY' }), null],
  ['a URL-safe private key', config({ PrivateKey: CLIENT_KEY.replace('+', '-') }), null],
  ['no peer key', config({ PublicKey: null }), null],
  ['no IPv4 address', config({ Address: 'fd00::20/128' }), null],
  ['an address without its prefix', config({ Address: '10.66.4.20' }), null],
  ['an address out of range', config({ Address: '10.66.4.256/32' }), null],
  ['no endpoint', config({ Endpoint: null }), null],
  ['endpoint port 0', config({ Endpoint: '198.51.100.7:0' }), null],
  ['endpoint port above 65535', config({ Endpoint: '198.51.100.7:65536' }), null],
  ['endpoint without a port', config({ Endpoint: '198.51.100.7' }), null],
  ['a VLESS link', 'vless://u@h:443?type=ws', null],
];

describe('parseWireGuardConfig', () => {
  it.each(cases)('%s', (_name, text, want) => {
    const got = parseWireGuardConfig(text, node);
    if (want === null) {
      expect(got).toBeUndefined();
      return;
    }
    expect(got).toEqual({
      server: {
        id: 'jp-1', name: 'JP-01', host: want.host, port: want.port, country: 'Japan', city: 'Tokyo',
        xray_uuid: '', xray_public_key: '', xray_short_id: '', wg_public_key: PEER_KEY,
      },
      protocol: 'wireguard',
      transport: 'udp',
      wireguard: { private_key: CLIENT_KEY, address: want.address },
    });
  });

  it('gives nothing for an answer without a configuration', () => {
    expect(parseWireGuardConfig(undefined, node)).toBeUndefined();
    expect(parseWireGuardConfig(42, node)).toBeUndefined();
  });
});
