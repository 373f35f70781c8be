// Cross-origin access for the app's pages: the packaged app's own scheme and, for browser
// tests and development, pages served from loopback on any port.
import type { IncomingMessage, ServerResponse } from 'node:http';

export const defaultAllowedOrigins = [
  'corvane://app',
  'https://app.corvane.invalid',
  'http://127.0.0.1:*',
  'http://localhost:*',
];

/** An entry ending in ":*" allows that scheme and host on any port; others must match exactly. */
export function originAllowed(origin: string, allowed: readonly string[]): boolean {
  return allowed.some((entry) => {
    if (!entry.endsWith(':*')) return entry === origin;
    const prefix = entry.slice(0, -1);
    return origin.startsWith(prefix) && /^\d{1,5}$/.test(origin.slice(prefix.length));
  });
}

/** Adds the CORS headers when the request comes from an allowed page; tells whether it did. */
export function applyCors(req: IncomingMessage, res: ServerResponse, allowed: readonly string[]): boolean {
  const origin = req.headers.origin;
  res.setHeader('Vary', 'Origin');
  if (origin === undefined || !originAllowed(origin, allowed)) return false;
  res.setHeader('Access-Control-Allow-Origin', origin);
  return true;
}

export function answerPreflight(req: IncomingMessage, res: ServerResponse, allowed: readonly string[]): void {
  if (!applyCors(req, res, allowed)) {
    res.writeHead(403).end();
    return;
  }
  res.writeHead(204, {
    'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type, Authorization',
    'Access-Control-Max-Age': '600',
  });
  res.end();
}
