// A test host bridge, a scripted service and a fresh store for the connection tests.

import { vi } from 'vitest';
import type { GeneratedConfig, Node } from '../../ui/api';
import { invokeCommand, storeGet } from '../../ui/bridge';
import type { ConnectDeps } from '../../ui/connect';
import { translate } from '../../ui/i18n';
import { AppStore, KEY_LAST_SERVER } from '../../ui/store';

export const nodes: Node[] = [
  { id: 'n1', name: 'NL-01', country: 'Netherlands', city: 'Amsterdam' },
  { id: 'n2', name: 'DE-01', country: 'Germany', city: 'Frankfurt', wg_public_key: 'wgpk' },
];

export const link = (transport: string) =>
  transport === 'reality'
    ? 'vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@198.51.100.7:443?security=reality&pbk=PK&sid=ab&type=tcp#NL'
    : `vless://0b5c6a7e-1111-4d2e-9c3a-6f1e2d3c4b5a@198.51.100.7:443?security=tls&type=${transport}`;

type Handler = (args: Record<string, unknown>) => unknown;

/** A host whose commands are answered by `handlers`; unknown commands are refused. */
export function installHost(handlers: Record<string, Handler>, stored: Record<string, string> = {}) {
  const data = new Map(Object.entries(stored));
  const invoke = vi.fn(async (command: string, args: object = {}) => {
    const handler = handlers[command];
    if (!handler) throw `unknown command ${command}`;
    return handler(args as Record<string, unknown>);
  });
  window.corvane = {
    invoke,
    store: {
      get: (key) => data.get(key) ?? null,
      set: (key, value) => void data.set(key, value),
      remove: (key) => void data.delete(key),
    },
    startDrag: () => {},
  };
  return { invoke, data };
}

export type ConfigAnswer = GeneratedConfig | Error | null;

/** A service whose configuration answers are given per transport. */
export function scriptedService(answers: Record<string, ConfigAnswer>, list: Node[] | Error = nodes) {
  return {
    listNodes: vi.fn(async () => {
      if (list instanceof Error) throw list;
      return list;
    }),
    generateConfig: vi.fn(async (_id: string, _protocol: string, transport?: string) => {
      const answer = answers[transport ?? ''];
      if (answer instanceof Error) throw answer;
      if (answer === undefined) throw new Error('Node not found');
      return answer as GeneratedConfig;
    }),
  };
}

export function makeDeps(service: ConnectDeps['api'], store = new AppStore()) {
  const log = { warn: vi.fn(), error: vi.fn() };
  const deps: ConnectDeps = {
    store,
    api: service,
    invoke: invokeCommand,
    translate,
    readLastServer: () => storeGet(KEY_LAST_SERVER),
    log,
  };
  return { deps, store, log };
}

/** Lets settled promises run their continuations; works under fake timers too. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}
