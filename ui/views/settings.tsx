// Account, subscription and the user's settings. Every press changes the store at once (which
// persists it); signing out ends the session and nothing else.

import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { api } from '../api';
import { invokeCommand } from '../bridge';
import { languageNames } from '../i18n';
import { navigate } from '../router';
import { appStore, clearSession, type Settings, t } from '../store';
import '../styles/views.css';
import { BackHeader, DangerButton, PageFrame, SectionLabel, SettingsRow, Toggle } from './controls';
import {
  accountText,
  DNS_CYCLE,
  LANGUAGE_CYCLE,
  nextInCycle,
  nextTheme,
  PROTOCOL_CYCLE,
  protocolLabel,
  type SubscriptionResult,
  subscriptionLine,
  themeLabelKey,
} from './settings-logic';

export interface SubscriptionSource {
  getSubscription(): Promise<unknown>;
}

const VERSION_TEXT = 'Corvane v1.0.0';

/** Asked once per showing; a failure or an answer after the view is left leaves nothing. */
function useSubscription(source: SubscriptionSource): SubscriptionResult | null {
  const [result, setResult] = useState<SubscriptionResult | null>(null);
  useEffect(() => {
    let shown = true;
    source.getSubscription().then(
      (answer) => {
        if (shown && typeof answer === 'object' && answer !== null) setResult(answer as SubscriptionResult);
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, [source]);
  return result;
}

function AccountCard({ subscription }: { subscription: SubscriptionResult | null }) {
  const line = subscriptionLine(subscription, t);
  return (
    <div class="account-card">
      <div class="account-number">{accountText(appStore.accountNumber.value)}</div>
      <div class={line.active ? 'account-status active' : 'account-status inactive'}>{line.text}</div>
    </div>
  );
}

function ValueButton({ onPress, children }: { onPress: () => void; children?: ComponentChildren }) {
  return (
    <button type="button" class="settings-row-value" onClick={onPress}>
      {children}
    </button>
  );
}

function Card({ children }: { children?: ComponentChildren }) {
  return (
    <div class="settings-section">
      <div class="settings-card">{children}</div>
    </div>
  );
}

const change = (changes: Partial<Settings>) => appStore.updateSettings(changes);

/** The program writes or removes its startup entry; when it cannot, the switch goes back. */
function setLaunchOnStartup(enabled: boolean): void {
  change({ launchOnStartup: enabled });
  invokeCommand('app_autostart', { enabled }).catch(() => change({ launchOnStartup: !enabled }));
}

function ConnectionCard({ settings }: { settings: Settings }) {
  return (
    <Card>
      <SettingsRow label={t('settings.protocol')}>
        <ValueButton onPress={() => change({ protocol: nextInCycle(PROTOCOL_CYCLE, settings.protocol) })}
        >
          {protocolLabel(settings.protocol)}
        </ValueButton>
      </SettingsRow>
      <SettingsRow label={t('settings.kill_switch')}>
        <Toggle
          label={t('settings.kill_switch')}
          on={settings.killSwitch}
          onChange={() => change({ killSwitch: !settings.killSwitch })}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.auto_connect')}>
        <Toggle
          label={t('settings.auto_connect')}
          on={settings.autoConnect}
          onChange={() => change({ autoConnect: !settings.autoConnect })}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.dns')}>
        <ValueButton onPress={() => change({ dns: nextInCycle(DNS_CYCLE, settings.dns) })}>
          {settings.dns}
        </ValueButton>
      </SettingsRow>
    </Card>
  );
}

function AppCard({ settings }: { settings: Settings }) {
  return (
    <Card>
      <SettingsRow label={t('settings.launch_startup')}>
        <Toggle
          label={t('settings.launch_startup')}
          on={settings.launchOnStartup}
          onChange={() => setLaunchOnStartup(!settings.launchOnStartup)}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.theme')}>
        <ValueButton onPress={() => change({ theme: nextTheme(settings.theme) })}>
          {t(themeLabelKey(settings.theme))}
        </ValueButton>
      </SettingsRow>
      <SettingsRow label={t('settings.language')}>
        <ValueButton onPress={() => change({ language: nextInCycle(LANGUAGE_CYCLE, settings.language) })}
        >
          {languageNames[settings.language] ?? ''}
        </ValueButton>
      </SettingsRow>
    </Card>
  );
}

/** Ends the session only: a running tunnel, the current server and the settings stay. */
function signOut(): void {
  clearSession();
  appStore.setLoggedIn(false);
  navigate('/login');
}

export function SettingsView() {
  const subscription = useSubscription(api);
  const settings = appStore.settings.value;
  return (
    <PageFrame header={<BackHeader title={t('settings.title')} />}>
      <AccountCard subscription={subscription} />
      <SectionLabel>{t('settings.connection')}</SectionLabel>
      <ConnectionCard settings={settings} />
      <SectionLabel>{t('settings.app')}</SectionLabel>
      <AppCard settings={settings} />
      <DangerButton onClick={signOut}>{t('btn.sign_out')}</DangerButton>
      <div class="version-text">{VERSION_TEXT}</div>
    </PageFrame>
  );
}
