// Account, subscription and the user's settings. Every press changes the store at once (which
// persists it); signing out ends the session and nothing else.

import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { api, ApiError } from '../api';
import { invokeCommand } from '../bridge';
import { serviceFailureText } from '../failure-text';
import { languageNames } from '../i18n';
import { disconnectNow } from '../tray-actions';
import { CustomDnsField } from './settings-dns';
import { navigate } from '../router';
import { appStore, clearSession, type Settings, t } from '../store';
import '../styles/views.css';
import { BackHeader, DangerButton, OutlineButton, PageFrame, SectionLabel, SettingsRow, Toggle } from './controls';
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

/** The service's answer, why there is none, or null while it is on its way. */
type SubscriptionState = { answer: SubscriptionResult } | { failure: string } | null;

/**
 * Asked once per showing; an answer after the view is left is dropped. A failure is told as
 * what it is: an unreachable service says nothing about the account.
 */
function useSubscription(source: SubscriptionSource): SubscriptionState {
  const [state, setState] = useState<SubscriptionState>(null);
  useEffect(() => {
    let shown = true;
    source.getSubscription().then(
      (answer) => {
        if (!shown) return;
        if (typeof answer === 'object' && answer !== null) setState({ answer: answer as SubscriptionResult });
        else setState({ failure: t('settings.subscription_unknown') });
      },
      (error: unknown) => {
        if (!shown) return;
        const refused = error instanceof ApiError && error.status < 500;
        setState({ failure: refused ? serviceFailureText(error, t) : t('settings.subscription_unknown') });
      },
    );
    return () => {
      shown = false;
    };
  }, [source]);
  return state;
}

function statusLine(state: SubscriptionState): { text: string; look: string } {
  if (state === null) return { text: '', look: 'account-status' };
  if ('failure' in state) return { text: state.failure, look: 'account-status unknown' };
  const line = subscriptionLine(state.answer, t);
  return { text: line.text, look: line.active ? 'account-status active' : 'account-status inactive' };
}

function AccountCard({ subscription }: { subscription: SubscriptionState }) {
  const line = statusLine(subscription);
  return (
    <div class="account-card">
      <div class="account-number">{accountText(appStore.accountNumber.value)}</div>
      <div class={line.look}>{line.text}</div>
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
          {settings.dns === 'custom' ? t('settings.dns_custom') : settings.dns}
        </ValueButton>
      </SettingsRow>
      {settings.dns === 'custom' && (
        <CustomDnsField stored={settings.customDns} onSave={(address) => change({ customDns: address })} />
      )}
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

/** Signing out does not touch the tunnel: the user is told so before, and may end it here. */
function TunnelStaysNote() {
  return (
    <div class="tunnel-stays">
      <p>{t('signout.tunnel_stays')}</p>
      <OutlineButton onClick={() => void disconnectNow()}>{t('btn.disconnect')}</OutlineButton>
    </div>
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
      {appStore.connected.value && <TunnelStaysNote />}
      <DangerButton onClick={signOut}>{t('btn.sign_out')}</DangerButton>
      <div class="version-text">{VERSION_TEXT}</div>
    </PageFrame>
  );
}
