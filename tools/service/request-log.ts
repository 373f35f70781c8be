// Test facility: the last API requests exactly as they arrived (method, raw target, headers in
// wire order, body), so tests can check what a client really sent. Kept in memory only and
// served only to loopback control calls; never printed.
import type { IncomingMessage } from 'node:http';

export interface LoggedRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string;
}

const keep = 200;

export class RequestLog {
  private entries: LoggedRequest[] = [];

  record(req: IncomingMessage, body: string): void {
    const headers: [string, string][] = [];
    for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i]!, req.rawHeaders[i + 1]!]);
    this.entries.push({ method: req.method ?? '', url: req.url ?? '', headers, body });
    if (this.entries.length > keep) this.entries.shift();
  }

  all(): LoggedRequest[] {
    return [...this.entries];
  }

  clear(): void {
    this.entries = [];
  }
}
