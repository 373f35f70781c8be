// The program's own words outside the page (tray menu, notifications) follow the page's
// language, and its notifications the user's setting: both are sent whenever either changes.

import { effect } from '@preact/signals';
import { invokeCommand } from './bridge';
import { translate } from './i18n';
import { appStore } from './store';

export const DESKTOP_TEXT_KEYS = [
  'tray.status_connected',
  'tray.status_connecting',
  'tray.status_disconnecting',
  'tray.status_disconnected',
  'tray.status_error',
  'tray.status_blocked',
  'tray.status_blocked_always',
  'tray.status_service_missing',
  'tray.status_service_refused',
  'tray.status_reconnecting',
  'tray.status_reconnecting_attempt',
  'tray.status_waiting_network',
  'tray.show',
  'tray.quit',
  'btn.connect',
  'btn.disconnect',
  'notify.lost_title',
  'notify.lost_body',
  'notify.back_title',
  'notify.back_body',
  'notify.blocked_title',
  'notify.blocked_body',
] as const;

export function desktopTexts(language: string): Record<string, string> {
  return Object.fromEntries(DESKTOP_TEXT_KEYS.map((key) => [key, translate(key, language)]));
}

/** Starts sending; the returned function stops it. A host that cannot take them is left alone. */
export function installDesktopTexts(): () => void {
  let sent = '';
  return effect(() => {
    const { language, notifications } = appStore.settings.value;
    const args = { texts: desktopTexts(language), notifications: notifications !== false };
    const text = JSON.stringify(args);
    if (text === sent) return;
    sent = text;
    invokeCommand('app_texts', args).catch(() => undefined);
  });
}
