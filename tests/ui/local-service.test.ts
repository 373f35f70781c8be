import { describe, expect, it } from 'vitest';
import { connectFailureText } from '../../ui/failure-text';
import { hostSystem } from '../../ui/host-system';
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

  const missing = "Corvane's service is not running";
  const refused = "Corvane's service refused user ann: not a member of the group corvane";
  it.each([
    ['linux', missing, "Corvane's service is not running, so", 'sudo systemctl start corvane'],
    ['linux', refused, 'does not serve your user', 'sudo usermod -aG corvane $USER'],
    ['windows', missing, "Corvane's service is not running, so", 'Services (services.msc), or reinstall Corvane.'],
    ['windows', refused, 'does not serve your user', 'local group Corvane, then sign out of Windows and back in.'],
  ] as const)('on %s, a command failing with %j says what is wrong and what to do', (system, error, says, ending) => {
    const text = connectFailureText(error, inEnglish, system);
    expect(text).toContain(says);
    expect(text.endsWith(ending)).toBe(true);
    // Each system's words only: no Linux command on Windows, no Windows tool on Linux.
    expect(text.includes('sudo')).toBe(system === 'linux');
    expect(text.includes('Windows') || text.includes('services.msc')).toBe(system === 'windows');
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15', 'linux'],
    ['', 'linux'],
  ])('reads the system from the web view: %j', (agent, system) => {
    expect(hostSystem(agent)).toBe(system);
  });

  it('keeps other tunnel failures as they were', () => {
    expect(connectFailureText('sing-box not found at: /x', inEnglish)).toContain('/x');
    expect(connectFailureText("Corvane's service is not running!", inEnglish)).not.toContain('systemctl');
  });
});
