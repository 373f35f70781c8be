// Command-line flags of the stand-in service.
import { isSubscriptionMode, type SubscriptionMode } from './accounts';
import { defaultAllowedOrigins } from './cors';
import { type Fault, validateFault } from './faults';

export interface CommandLine {
  port: number;
  http: boolean;
  /** Where to write the certificate (PEM) so a client can trust it. */
  certOut: string | null;
  allowOrigins: string[];
  subscription: SubscriptionMode;
  faults: Fault[];
  control: boolean;
  verbose: boolean;
  help: boolean;
}

export const usage = `Usage: tsx tools/service/main.ts [flags]
  --port N              port on 127.0.0.1 (0, the default, picks a free one)
  --http                plain HTTP instead of HTTPS (browser tests)
  --cert PATH           write the generated certificate (PEM) here
  --allow-origin O      allowed page origin, repeatable; "scheme://host:*" allows any port
                        (default: ${defaultAllowedOrigins.join(', ')})
  --subscription MODE   new accounts: active (default), inactive or planless
  --fault JSON          a standing fault, e.g. '{"path":"/api/v1/nodes","status":500}'
  --no-control          do not serve the /__control/ test facility
  --verbose             print method and path of each request on stderr
Prints "listening URL[ cert=PATH]" on stdout when ready.`;

function value(argv: string[], i: number, flag: string): string {
  const v = argv[i + 1];
  if (v === undefined) throw new Error(`${flag} needs a value`);
  return v;
}

export function parseCommandLine(argv: string[]): CommandLine {
  const cl: CommandLine = {
    port: 0, http: false, certOut: null, allowOrigins: [], subscription: 'active',
    faults: [], control: true, verbose: false, help: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i]!;
    switch (flag) {
      case '--port': {
        const port = Number(value(argv, i++, flag));
        if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port: 0 to 65535');
        cl.port = port;
        break;
      }
      case '--http': cl.http = true; break;
      case '--cert': cl.certOut = value(argv, i++, flag); break;
      case '--allow-origin': cl.allowOrigins.push(value(argv, i++, flag)); break;
      case '--subscription': {
        const mode = value(argv, i++, flag);
        if (!isSubscriptionMode(mode)) throw new Error('--subscription: active, inactive or planless');
        cl.subscription = mode;
        break;
      }
      case '--fault': cl.faults.push(validateFault(JSON.parse(value(argv, i++, flag)))); break;
      case '--no-control': cl.control = false; break;
      case '--verbose': cl.verbose = true; break;
      case '--help': case '-h': cl.help = true; break;
      default: throw new Error(`unknown flag: ${flag}`);
    }
  }
  if (cl.allowOrigins.length === 0) cl.allowOrigins = [...defaultAllowedOrigins];
  return cl;
}
