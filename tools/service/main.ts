// Runs the stand-in Corvane service until SIGINT/SIGTERM.
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeCertificate } from './certificate';
import { type CommandLine, parseCommandLine, usage } from './options';
import { type RunningService, startService } from './server';

function readCommandLine(): CommandLine {
  try {
    return parseCommandLine(process.argv.slice(2));
  } catch (err) {
    console.error(usage);
    throw err;
  }
}

/** Starts the service (with a new certificate in `dir` for HTTPS) and announces it on stdout. */
async function serve(cl: CommandLine, dir: string | null): Promise<RunningService> {
  const cert = dir ? await makeCertificate(dir) : null;
  if (cert && cl.certOut) await copyFile(cert.certPath, cl.certOut);
  const service = await startService({
    port: cl.port,
    tls: cert ? { cert: cert.cert, key: cert.key } : undefined,
    allowOrigins: cl.allowOrigins,
    control: cl.control,
    subscription: cl.subscription,
    faults: cl.faults,
    verbose: cl.verbose,
  });
  console.log(`listening ${service.url}${cert ? ` cert=${cl.certOut ?? cert.certPath}` : ''}`);
  return service;
}

async function main(): Promise<void> {
  const cl = readCommandLine();
  if (cl.help) {
    console.log(usage);
    return;
  }
  // The private key never leaves this folder, which goes when the service stops.
  const dir = cl.http ? null : await mkdtemp(join(tmpdir(), 'corvane-service-'));
  const removeDir = () => (dir ? rm(dir, { recursive: true, force: true }) : Promise.resolve());
  const service = await serve(cl, dir).catch(async (err: unknown) => {
    await removeDir();
    throw err;
  });
  const stop = async () => {
    await service.close();
    await removeDir();
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((err: unknown) => {
  console.error(`corvane stand-in service: ${err instanceof Error ? err.message : String(err)}`);
  process.exit(2);
});
