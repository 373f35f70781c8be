// What the connection logic reaches outside itself. The running program uses the shared store,
// service client and host bridge; tests hand in their own.

import type { ReadonlySignal } from '@preact/signals';
import { api, type GeneratedConfig, type Node } from './api';
import { invokeCommand, storeGet } from './bridge';
import { translate } from './i18n';
import { appStore, KEY_LAST_SERVER, type ChosenPreset, type Settings } from './store';
import type { TunnelStatus } from './tunnel-status';

export type ServiceNode = Node;

/** The parts of the shared store that a connection reads and writes. */
export interface ConnectionStore {
  readonly isLoggedIn: ReadonlySignal<boolean>;
  readonly connected: ReadonlySignal<boolean>;
  readonly settings: ReadonlySignal<Settings>;
  readonly pickedCountry: ReadonlySignal<string | null>;
  readonly chosenPreset: ReadonlySignal<ChosenPreset | null>;
  readonly tunnel: ReadonlySignal<TunnelStatus | null>;
  setConnected(value: boolean): void;
  setCurrentServer(value: string | null): void;
  setCurrentProtocol(value: string | null): void;
  setTunnel(value: TunnelStatus | null): void;
}

export interface ConnectDeps {
  store: ConnectionStore;
  api: {
    listNodes(country?: string): Promise<Node[]>;
    generateConfig(nodeId: string, protocol: string, transport?: string): Promise<GeneratedConfig>;
  };
  invoke(command: string, args?: object): Promise<unknown>;
  translate(key: string, language: string): string;
  readLastServer(): string | null;
  log: Pick<Console, 'warn' | 'error'>;
}

export function defaultConnectDeps(): ConnectDeps {
  return {
    store: appStore,
    api,
    invoke: invokeCommand,
    translate,
    readLastServer: () => storeGet(KEY_LAST_SERVER),
    log: console,
  };
}
