// The servers list's pings: every node's address comes from a share link the service makes for
// it (the transport a connect tries first), all of them are measured in one `vpn_ping` call, and
// a country shows the smallest figure among its nodes.

import { MAX_PING_TARGETS, type PingResult, type PingTarget } from '../bridge';
import { transportFallbacks } from '../connect';
import { parseShareLink } from '../connect-link';
import type { CountryEntry, CountryNode } from './servers-logic';

export interface PingSources {
  generateConfig(nodeId: string, protocol: string, transport?: string): Promise<unknown>;
  invoke(command: string, args?: object): Promise<unknown>;
}

const key = (t: PingTarget) => `${t.host} ${t.port}`;

/** The node's endpoint from a share link made for it, or undefined when there is none. */
export async function nodeTarget(source: PingSources, node: CountryNode): Promise<PingTarget | undefined> {
  const first = transportFallbacks[0];
  try {
    const generated = await source.generateConfig(node.id, first.protocol, first.transport);
    const params = parseShareLink((generated as { config?: unknown } | null | undefined)?.config, node);
    return params ? { host: params.server.host, port: params.server.port } : undefined;
  } catch {
    return undefined;
  }
}

/** Each endpoint once, in the order first met, no more than one call takes. */
export function distinctTargets(targets: ReadonlyArray<PingTarget | undefined>): PingTarget[] {
  const seen = new Map<string, PingTarget>();
  for (const t of targets) {
    if (t && !seen.has(key(t)) && seen.size < MAX_PING_TARGETS) seen.set(key(t), t);
  }
  return [...seen.values()];
}

/** Whole milliseconds per endpoint from a `vpn_ping` answer; unmeasured endpoints are left out. */
export function measuredByTarget(answer: unknown): Map<string, number> {
  const figures = new Map<string, number>();
  if (!Array.isArray(answer)) return figures;
  for (const item of answer as Partial<PingResult>[]) {
    const ms = item?.ms;
    if (typeof item?.host !== 'string' || typeof item.port !== 'number') continue;
    if (typeof ms !== 'number' || !Number.isSafeInteger(ms) || ms < 0) continue;
    figures.set(key({ host: item.host, port: item.port }), ms);
  }
  return figures;
}

/** The smallest figure among the given endpoints, or null when none was measured. */
export function smallestPing(targets: ReadonlyArray<PingTarget | undefined>, figures: Map<string, number>): number | null {
  let best: number | null = null;
  for (const t of targets) {
    const ms = t && figures.get(key(t));
    if (ms !== undefined && (best === null || ms < best)) best = ms;
  }
  return best;
}

/**
 * The entries again, each with the smallest ping of its nodes (null where none answered).
 * `wanted` is asked before measuring, so a list no longer shown costs the back end nothing.
 */
export async function measureCountryPings(
  entries: readonly CountryEntry[],
  source: PingSources,
  wanted: () => boolean = () => true,
): Promise<CountryEntry[]> {
  const perEntry = await Promise.all(entries.map((e) => Promise.all(e.nodes.map((n) => nodeTarget(source, n)))));
  const targets = distinctTargets(perEntry.flat());
  let figures = new Map<string, number>();
  if (targets.length > 0 && wanted()) {
    try {
      figures = measuredByTarget(await source.invoke('vpn_ping', { targets }));
    } catch {
      // No figures: every entry keeps showing "--".
    }
  }
  return entries.map((entry, i) => ({ ...entry, ping: smallestPing(perEntry[i], figures) }));
}
