// Test facility: answers that the stand-in can be told to give instead of (or before) its
// normal one, so that every failure path of the client can be reached.
import type { ServerResponse } from 'node:http';
import { HttpFailure, sendJson, sleep } from './http-util';

export interface Fault {
  /** Request path without query; a trailing "*" matches every path with that prefix. */
  path: string;
  /** Only this method (any when absent). */
  method?: string;
  status?: number;
  /** Answer {error: this text}. Without it (and without html/empty/json) the body is {}. */
  error?: string;
  /** Answer an HTML page: true for a stock error page, or the page itself. */
  html?: boolean | string;
  /** Answer with no body at all (status 204 unless given). */
  empty?: boolean;
  /** Answer exactly this JSON value as the whole body (status 200 unless given). */
  json?: unknown;
  /** Wait this long first; alone, the normal answer follows. */
  stallMs?: number;
  /** Drop the connection without an answer. */
  close?: boolean;
  /** How many requests it applies to; every one when absent. */
  times?: number;
}

const stockHtml =
  '<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>' +
  '<body><h1>502 Bad Gateway</h1></body></html>';

export function validateFault(value: unknown): Fault {
  const f = value as Fault;
  if (typeof f !== 'object' || f === null || typeof f.path !== 'string' || !f.path.startsWith('/')) {
    throw new HttpFailure(400, 'A fault needs a path beginning with "/"');
  }
  if (f.status !== undefined && !(Number.isInteger(f.status) && f.status >= 200 && f.status <= 599)) {
    throw new HttpFailure(400, 'A fault status must be a whole number from 200 to 599');
  }
  for (const key of ['stallMs', 'times'] as const) {
    const n = f[key];
    if (n !== undefined && !(Number.isInteger(n) && n >= 0)) {
      throw new HttpFailure(400, `A fault's ${key} must be a whole number of at least 0`);
    }
  }
  return { ...f };
}

export class Faults {
  private list: Fault[] = [];

  add(fault: Fault): void {
    this.list.push(fault);
  }

  clear(): void {
    this.list = [];
  }

  /** The most recently added fault for this request, used up by one when it counts. */
  take(method: string, path: string): Fault | undefined {
    for (let i = this.list.length - 1; i >= 0; i--) {
      const f = this.list[i]!;
      if (!matches(f, method, path)) continue;
      if (f.times !== undefined) {
        f.times -= 1;
        if (f.times <= 0) this.list.splice(i, 1);
      }
      return f;
    }
    return undefined;
  }
}

function matches(f: Fault, method: string, path: string): boolean {
  if (f.method !== undefined && f.method.toUpperCase() !== method) return false;
  return f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : path === f.path;
}

/** Plays the fault; true when it answered (or dropped) the request itself. */
export async function playFault(res: ServerResponse, f: Fault): Promise<boolean> {
  if (f.stallMs) await sleep(f.stallMs);
  if (res.destroyed) return true;
  if (f.close) {
    res.socket?.destroy();
    return true;
  }
  if (f.empty) {
    res.writeHead(f.status ?? 204).end();
  } else if (f.html !== undefined && f.html !== false) {
    res.writeHead(f.status ?? 502, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(typeof f.html === 'string' ? f.html : stockHtml);
  } else if (f.json !== undefined) {
    sendJson(res, f.status ?? 200, f.json);
  } else if (f.status !== undefined || f.error !== undefined) {
    sendJson(res, f.status ?? 500, f.error === undefined ? {} : { error: f.error });
  } else {
    return false;
  }
  return true;
}
