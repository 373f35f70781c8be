import { describe, expect, it } from 'vitest';
import { isIpAddress } from '../../ui/ip-address';

// The settings view keeps only what the back end takes as a resolver: the same table as the
// back end's own check.
describe('isIpAddress', () => {
  it.each([
    ['9.9.9.9', true],
    ['255.255.255.255', true],
    ['256.1.1.1', false],
    ['01.1.1.1', false],
    ['1.1.1', false],
    ['1.1.1.1.1', false],
    ['1.1.1.1 ', false],
    ['::', true],
    ['2620:fe::fe', true],
    ['2001:db8:0:0:0:0:0:1', true],
    ['1:2:3:4:5:6:7::', true],
    ['::ffff:192.0.2.1', true],
    ['1:2:3:4:5:6:192.0.2.1', true],
    ['1:2:3:4:5:6:7:8:9', false],
    ['1:2:3:4:5:6:7', false],
    ['1::2::3', false],
    [':1::2', false],
    ['1::2:', false],
    ['12345::1', false],
    ['::192.0.2.1:1', false],
    ['1:2:3:4:5:6:7:192.0.2.1', false],
    ['fe80::1%eth0', false],
    ['[::1]', false],
    ['1.1.1.1:53', false],
    ['dns.example', false],
    ['', false],
  ])('%j -> %s', (text, address) => {
    expect(isIpAddress(text)).toBe(address);
  });
});
