// The interface's one shared state. Fields are read-only signals for the views; every change
// goes through an operation, which also keeps the persisted keys in step.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { api } from './api';
import { storeGet, storeRemove, storeSet, tunnelAtStart } from './bridge';
import { loadLanguage, translate } from './i18n';
import { readTunnelStatus, type TunnelStatus } from './tunnel-status';

export interface Settings {
  theme: string;
  killSwitch: boolean;
  /** Block everything whenever no tunnel is up; the back end keeps its own copy for boot. */
  alwaysRequire: boolean;
  autoConnect: boolean;
  protocol: string;
  dns: string;
  /** The resolver's address when `dns` is "custom". */
  customDns: string;
  launchOnStartup: boolean;
  language: string;
  notifications: boolean;
  // A stored record may carry members this version does not know; they are written back.
  [extra: string]: unknown;
}

export const defaultSettings: Readonly<Settings> = Object.freeze({
  theme: 'system',
  killSwitch: true,
  alwaysRequire: false,
  autoConnect: false,
  protocol: 'auto',
  dns: '1.1.1.1',
  customDns: '',
  launchOnStartup: false,
  language: 'en',
  notifications: true,
});

export const KEY_TOKEN = 'vpn_token';
export const KEY_ACCOUNT = 'vpn_account';
export const KEY_LAST_SERVER = 'vpn_last_server';
export const KEY_SETTINGS = 'vpn_settings';
/** The country picked in the servers view; connects go to its best node. */
export const KEY_LOCATION = 'vpn_location';
/** The routing preset chosen in the routing view, with the rules a connect sends. */
export const KEY_PRESET = 'vpn_preset';

/** One routing rule as the back end reads it. */
export interface RouteRule {
  rule_type: string;
  value: string;
  action: string;
}

/** A chosen preset: its rules are kept with it, so a connect needs no service answer. */
export interface ChosenPreset {
  id: string;
  name: string;
  rules: RouteRule[];
}

/**
 * Why traffic is blocked while no tunnel runs: a connect failed, a crashed run left the block, or
 * "Always require VPN" is on.
 */
export type BlockCause = 'failed' | 'held' | 'always';

/**
 * The one place where the tunnel's status becomes "blocked": the kill switch's block holds while
 * no tunnel runs. Every view reads the result through the store's `blocked` signal.
 */
export function blockedFrom(status: TunnelStatus | null): BlockCause | null {
  if (status?.state !== 'blocked') return null;
  if (status.cause === 'always') return 'always';
  return status.cause === 'leftover' ? 'held' : 'failed';
}

const isRouteRule = (value: unknown): value is RouteRule =>
  isRecord(value) &&
  typeof value.rule_type === 'string' &&
  typeof value.value === 'string' &&
  typeof value.action === 'string';

function loadPreset(): ChosenPreset | null {
  try {
    const stored: unknown = JSON.parse(storeGet(KEY_PRESET) ?? 'null');
    if (!isRecord(stored) || typeof stored.id !== 'string' || typeof stored.name !== 'string') return null;
    if (!Array.isArray(stored.rules) || !stored.rules.every(isRouteRule)) return null;
    return { id: stored.id, name: stored.name, rules: stored.rules };
  } catch {
    return null;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Stored members over the defaults; unreadable text gives the defaults and is left stored. */
export function loadSettings(): Settings {
  try {
    const text = storeGet(KEY_SETTINGS);
    if (!text) return { ...defaultSettings };
    const stored: unknown = JSON.parse(text);
    return isRecord(stored) ? { ...defaultSettings, ...stored } : { ...defaultSettings };
  } catch {
    return { ...defaultSettings };
  }
}

/** A failed write is dropped: the change then lasts until the program ends. */
export function saveSettings(settings: Settings): void {
  try {
    storeSet(KEY_SETTINGS, JSON.stringify(settings));
  } catch {
    // Nothing to tell the user; the in-memory settings still change.
  }
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/**
 * A page made again while a tunnel runs (the window gave its page back while hidden) shows the
 * tunnel from its first frame; the status the dashboard asks for afterwards only confirms it.
 */
function runningTunnel(): { server: string | null; protocol: string | null } | null {
  const tunnel = tunnelAtStart();
  if (tunnel?.state !== 'connected') return null;
  return { server: textOrNull(tunnel.server), protocol: textOrNull(tunnel.protocol) };
}

export class AppStore {
  private readonly running = runningTunnel();
  private readonly loggedIn = signal(Boolean(storeGet(KEY_TOKEN)));
  private readonly account = signal<string | null>(storeGet(KEY_ACCOUNT));
  private readonly tunnelUp = signal(this.running !== null);
  private readonly server = signal<string | null>(this.running?.server ?? null);
  private readonly protocolText = signal<string | null>(this.running?.protocol ?? null);
  private readonly current = signal<Settings>(loadSettings());
  private readonly location = signal<string | null>(storeGet(KEY_LOCATION) || null);
  private readonly preset = signal<ChosenPreset | null>(loadPreset());
  // A page made again while the tunnel blocks or reconnects says so from its first frame.
  private readonly tunnelStatus = signal<TunnelStatus | null>(readTunnelStatus(tunnelAtStart()) ?? null);

  readonly isLoggedIn: ReadonlySignal<boolean> = this.loggedIn;
  readonly accountNumber: ReadonlySignal<string | null> = this.account;
  readonly connected: ReadonlySignal<boolean> = this.tunnelUp;
  readonly currentServer: ReadonlySignal<string | null> = this.server;
  readonly currentProtocol: ReadonlySignal<string | null> = this.protocolText;
  readonly settings: ReadonlySignal<Settings> = this.current;
  /** The country the user picked; null until one is. */
  readonly pickedCountry: ReadonlySignal<string | null> = this.location;
  readonly chosenPreset: ReadonlySignal<ChosenPreset | null> = this.preset;
  /** The tunnel as the back end last said it is; null until it has said anything. */
  readonly tunnel: ReadonlySignal<TunnelStatus | null> = this.tunnelStatus;
  /** Set while the kill switch blocks traffic and no tunnel runs. */
  readonly blocked: ReadonlySignal<BlockCause | null> = computed(() =>
    this.tunnelUp.value ? null : blockedFrom(this.tunnelStatus.value),
  );

  setLoggedIn(value: boolean): void {
    this.loggedIn.value = value;
  }

  setAccountNumber(value: string | null): void {
    this.account.value = value;
    if (value) storeSet(KEY_ACCOUNT, value);
  }

  setConnected(value: boolean): void {
    this.tunnelUp.value = value;
  }

  setCurrentServer(value: string | null): void {
    this.server.value = value;
    if (value) storeSet(KEY_LAST_SERVER, value);
  }

  setCurrentProtocol(value: string | null): void {
    this.protocolText.value = value;
  }

  setPickedCountry(value: string | null): void {
    this.location.value = value;
    if (value) storeSet(KEY_LOCATION, value);
    else storeRemove(KEY_LOCATION);
  }

  setChosenPreset(value: ChosenPreset | null): void {
    this.preset.value = value;
    if (value) storeSet(KEY_PRESET, JSON.stringify(value));
    else storeRemove(KEY_PRESET);
  }

  setTunnel(value: TunnelStatus | null): void {
    this.tunnelStatus.value = value;
    // The back end's stored setting wins: it was on before this page (another user, the boot).
    if (blockedFrom(value) === 'always' && !this.current.peek().alwaysRequire) {
      this.updateSettings({ alwaysRequire: true });
    }
  }

  private languageWanted: string | null = null;

  /**
   * Loads the language's texts, then switches to it, so no view shows it half in English. A
   * chunk that would not load still switches: its texts read in English. Of two choices made
   * while loading, the later one wins.
   */
  async chooseLanguage(language: string): Promise<void> {
    this.languageWanted = language;
    await loadLanguage(language);
    if (this.languageWanted !== language) return;
    this.languageWanted = null;
    this.updateSettings({ language });
  }

  updateSettings(changes: Partial<Settings>): void {
    const next: Settings = { ...this.current.value, ...changes };
    saveSettings(next);
    this.current.value = next;
  }
}

export function setSessionToken(token: string): void {
  storeSet(KEY_TOKEN, token);
  api.setToken(token);
}

export function clearSession(): void {
  storeRemove(KEY_TOKEN);
  storeRemove(KEY_ACCOUNT);
  api.setToken(null);
}

/** Creates the store from what is persisted and hands a stored session token to the client. */
export function createAppStore(): AppStore {
  const token = storeGet(KEY_TOKEN);
  if (token) api.setToken(token);
  return new AppStore();
}

export const appStore = createAppStore();

/** The text of `key` in the user's language; reading it inside a view subscribes the view. */
export function t(key: string): string {
  return translate(key, appStore.settings.value.language);
}
