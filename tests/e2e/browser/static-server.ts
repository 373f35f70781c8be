// Serves a built interface from a folder on 127.0.0.1, the way the desktop host serves it:
// files by their exact path, and the page itself for any route without a file behind it. A
// file asked for at another place (/a/app.js for /app.js) is not found, as in the host, so a
// page that refers to its files relatively fails here as it would in the program.

import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

async function answer(root: string, pathname: string): Promise<{ status: number; type: string; body: Buffer }> {
  const file = normalize(join(root, decodeURIComponent(pathname)));
  if (!file.startsWith(root + sep)) return { status: 403, type: 'text/plain', body: Buffer.from('forbidden') };
  const type = types[extname(file)] ?? 'application/octet-stream';
  try {
    return { status: 200, type, body: await readFile(file) };
  } catch {
    // a route, or a file that is not there
  }
  if (extname(file)) return { status: 404, type: 'text/plain', body: Buffer.from('not found') };
  return { status: 200, type: types['.html']!, body: await readFile(join(root, 'index.html')) };
}

export async function serveFolder(root: string): Promise<StaticServer> {
  const server: Server = createServer((req, res) => {
    const { pathname } = new URL(req.url ?? '/', 'http://127.0.0.1');
    answer(root, pathname === '/' ? '/index.html' : pathname).then(
      ({ status, type, body }) => res.writeHead(status, { 'Content-Type': type }).end(body),
      () => res.writeHead(500).end(),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
