import { describe, expect, it } from 'vitest';
import { connectFailureText } from '../../ui/failure-text';
import { translate } from '../../ui/i18n';
import { readTunnelStatus } from '../../ui/tunnel-status';

const inEnglish = (key: string) => translate(key, 'en');

describe("Corvane's background service", () => {
  it('is read as missing or refusing only from a record that says so', () => {
    const base = { state: 'error', server: null, protocol: null, ip: null, uptime_secs: null };
    expect(readTunnelStatus({ ...base, service_missing: true })?.serviceMissing).toBe(true);
    expect(readTunnelStatus(base)?.serviceMissing).toBeUndefined();
    expect(readTunnelStatus({ ...base, service_missing: 'yes' })?.serviceMissing).toBeUndefined();
    const refused = readTunnelStatus({ ...base, service_refused: true });
    expect([refused?.serviceRefused, refused?.serviceMissing]).toEqual([true, undefined]);
    expect(readTunnelStatus({ ...base, service_refused: 1 })?.serviceRefused).toBeUndefined();
  });

  it.each([
    ["Corvane's service is not running", "Corvane's service is not running, so", 'sudo systemctl start corvane'],
    [
      "Corvane's service refused user ann: not a member of the group corvane",
      'does not serve your user',
      'sudo usermod -aG corvane $USER',
    ],
  ])('a command failing with %j says what is wrong and what to type', (error, says, command) => {
    const text = connectFailureText(error, inEnglish);
    expect(text).toContain(says);
    expect(text.endsWith(command)).toBe(true);
  });

  it('keeps other tunnel failures as they were', () => {
    expect(connectFailureText('sing-box not found at: /x', inEnglish)).toContain('/x');
    expect(connectFailureText("Corvane's service is not running!", inEnglish)).not.toContain('systemctl');
  });
});
