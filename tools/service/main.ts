// Runs the stand-in Corvane service until SIGINT/SIGTERM.
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeCertificate } from './certificate';
import { parseCommandLine, usage } from './options';
import { startService } from './server';

async function main(): Promise<void> {
  const cl = parseCommandLine(process.argv.slice(2));
  if (cl.help) {
    console.log(usage);
    return;
  }
  const dir = await mkdtemp(join(tmpdir(), 'corvane-service-'));
  const cert = cl.http ? null : await makeCertificate(dir);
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
  const certNote = cert ? ` cert=${cl.certOut ?? cert.certPath}` : '';
  console.log(`listening ${service.url}${certNote}`);
  const stop = async () => {
    await service.close();
    await rm(dir, { recursive: true, force: true });
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((err: unknown) => {
  console.error(`corvane stand-in service: ${err instanceof Error ? err.message : String(err)}`);
  console.error(usage);
  process.exit(2);
});
