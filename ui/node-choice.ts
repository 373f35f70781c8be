// Which node a connect goes to: the best node of the picked country (the lowest figure of one
// `vpn_ping` call over its nodes, else its first), or without a pick the last server or the
// first node.

import type { ServiceNode } from './connect-deps';
import { distinctTargets, measuredByTarget, nodeTarget, smallestPing, type PingSources } from './views/servers-pings';

export type NodeChoice = { node: ServiceNode } | { emptyCountry: string } | { none: true };

/** The node of `candidates` with the smallest measured figure; the first when none answered. */
export async function bestNode(candidates: readonly ServiceNode[], source: PingSources): Promise<ServiceNode> {
  if (candidates.length < 2) return candidates[0];
  const targets = await Promise.all(candidates.map((n) => nodeTarget(source, n)));
  let figures = new Map<string, number>();
  try {
    figures = measuredByTarget(await source.invoke('vpn_ping', { targets: distinctTargets(targets) }));
  } catch {
    // Nothing measured: the first node, as without a ping.
  }
  let best = 0;
  let bestMs: number | null = null;
  targets.forEach((target, i) => {
    const ms = smallestPing([target], figures);
    if (ms !== null && (bestMs === null || ms < bestMs)) [best, bestMs] = [i, ms];
  });
  return candidates[best];
}

export async function chooseNode(
  list: readonly ServiceNode[],
  picked: string | null,
  lastServer: string | null,
  source: PingSources,
): Promise<NodeChoice> {
  if (picked) {
    const inCountry = list.filter((n) => n.country === picked);
    if (inCountry.length === 0) return list.length === 0 ? { none: true } : { emptyCountry: picked };
    return { node: await bestNode(inCountry, source) };
  }
  const node = (lastServer ? list.find((n) => n.name === lastServer) : undefined) ?? list[0];
  return node ? { node } : { none: true };
}
