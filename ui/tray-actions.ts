// Requests from the tray menu, and the reconnect a changed location or preset asks for. The host dispatches the event `corvane:tray` on the window with
// 'connect' or 'disconnect' as its detail; the dashboard's orchestrator does the work, so a tray
// Connect is exactly the dashboard's Connect (same node, same transport fallbacks, same texts).

import { effect } from '@preact/signals';
import { showWindow } from './bridge';
import { createDashboardOpening, type DashboardOpening } from './connect';
import { currentPath, navigate } from './router';
import { appStore } from './store';

export const TRAY_EVENT = 'corvane:tray';

interface Attached {
  opening: DashboardOpening;
  /** The node list has been fetched since the dashboard was shown. */
  nodesKnown: boolean;
  /** A tray Connect waits for that list. */
  connectWaiting: boolean;
  /** A reconnect waits for that list. */
  reconnectWaiting: boolean;
}

let attached: Attached | null = null;
/** A tray Connect that came while no dashboard was shown; the next one takes it. */
let connectPending = false;
/** A reconnect asked for while no dashboard was shown. */
let reconnectPending = false;

function connectNow(opening: DashboardOpening): void {
  // Already on its way or up: the tray adds nothing, as the dashboard's disabled button would.
  if (opening.busy.peek() || appStore.connected.peek()) return;
  void opening.connectFirstNode();
}

/**
 * Called by the dashboard while it is shown; returns what undoes it. The first change of the
 * node list after this is the list being fetched.
 */
export function attachTrayActions(opening: DashboardOpening): () => void {
  const entry: Attached = {
    opening,
    nodesKnown: false,
    connectWaiting: connectPending,
    reconnectWaiting: reconnectPending,
  };
  connectPending = false;
  reconnectPending = false;
  attached = entry;
  let first = true;
  const stop = effect(() => {
    void opening.nodes.value;
    if (first) {
      first = false;
      return;
    }
    entry.nodesKnown = true;
    const reconnect = entry.reconnectWaiting;
    if (!entry.connectWaiting && !reconnect) return;
    entry.connectWaiting = false;
    entry.reconnectWaiting = false;
    // After the code that set the list has run on, so an auto-connect it began counts as busy.
    queueMicrotask(() => {
      if (attached !== entry) return;
      if (reconnect) void opening.reconnect();
      else connectNow(opening);
    });
  });
  return () => {
    stop();
    if (attached === entry) attached = null;
  };
}

function trayConnect(): void {
  if (!appStore.isLoggedIn.peek()) {
    // No session to connect with: the sign-in view, in front.
    if (currentPath.peek() !== '/login') navigate('/login');
    showWindow();
    return;
  }
  if (!attached) {
    connectPending = true;
    navigate('/');
    return;
  }
  if (attached.nodesKnown) connectNow(attached.opening);
  else attached.connectWaiting = true;
}

/**
 * Applies a changed location or preset to a running tunnel: the dashboard shown next (or the one
 * shown now) disconnects and connects again once it knows the node list.
 */
export function requestReconnect(): void {
  if (!appStore.connected.peek()) return;
  if (attached?.nodesKnown) void attached.opening.reconnect();
  else if (attached) attached.reconnectWaiting = true;
  else reconnectPending = true;
}

/** Disconnects from any view, through the shown dashboard's opening when there is one. */
export function disconnectNow(): Promise<void> {
  return trayDisconnect();
}

function trayDisconnect(): Promise<void> {
  connectPending = false;
  reconnectPending = false;
  if (attached) {
    attached.connectWaiting = false;
    attached.reconnectWaiting = false;
  }
  // Without a dashboard shown, an opening of its own that loads nothing still disconnects
  // through the same procedure and leaves the shared store disconnected.
  const opening = attached?.opening ?? createDashboardOpening();
  return opening.disconnectTunnel();
}

/** Starts listening for the host's tray requests; returns what stops it. */
export function installTrayActions(target: EventTarget = window): () => void {
  const listener = (event: Event) => {
    const action = (event as CustomEvent<unknown>).detail;
    if (action === 'connect') trayConnect();
    else if (action === 'disconnect') void trayDisconnect();
  };
  target.addEventListener(TRAY_EVENT, listener);
  return () => {
    target.removeEventListener(TRAY_EVENT, listener);
    connectPending = false;
    reconnectPending = false;
  };
}
