// Account, subscription and the user's settings. Every press changes the store at once (which
// persists it); signing out ends the session and nothing else.

import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { api, ApiError } from '../api';
import { invokeCommand } from '../bridge';
import { serviceFailureText } from '../failure-text';
import { disconnectNow } from '../tray-actions';
import { CustomDnsField } from './settings-dns';
import { navigate } from '../router';
import { appStore, clearSession, type Settings, t } from '../store';
import '../styles/views.css';
import { copyText } from './clipboard';
import { BackHeader, ChoiceSelect, DangerButton, OutlineButton, PageFrame, SectionLabel, SettingsRow, Toggle } from './controls';
import {
  accountText,
  dnsChoices,
  languageChoices,
  protocolChoices,
  type SubscriptionResult,
  subscriptionLine,
  themeChoices,
  themeValue,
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

function CopyIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" aria-hidden="true">
      <rect x="4.5" y="4.5" width="7" height="7" rx="1.5" stroke="currentColor" stroke-width="1.3" />
      <path d="M9.5 2.5H3.5A1 1 0 0 0 2.5 3.5V9.5" stroke="currentColor" stroke-width="1.3" stroke-linecap="round" />
    </svg>
  );
}

/** Copies the whole number (not the shortened text) and says so where a screen reader hears it. */
function CopyAccountButton({ account }: { account: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () => void copyText(account).then(setCopied);
  return (
    <>
      <button type="button" class="copy-btn" aria-label={t('btn.copy_account')} title={t('btn.copy_account')} onClick={copy}>
        <CopyIcon />
      </button>
      <span class="copy-note" role="status">
        {copied ? t('status.copied') : ''}
      </span>
    </>
  );
}

function AccountCard({ subscription }: { subscription: SubscriptionState }) {
  const line = statusLine(subscription);
  const account = appStore.accountNumber.value;
  return (
    <section class="account-card" aria-label={t('settings.account')}>
      <div class="account-line">
        <div class="account-number">{accountText(account)}</div>
        {account && <CopyAccountButton account={account} />}
      </div>
      <div class={line.look}>{line.text}</div>
    </section>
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

/**
 * The back end stores the setting and blocks (or lifts its block) before it answers; when it
 * cannot, the switch goes back.
 */
function setAlwaysRequire(on: boolean): void {
  change({ alwaysRequire: on });
  invokeCommand('vpn_always_require', { on }).catch(() => change({ alwaysRequire: !on }));
}

/** The program writes or removes its startup entry; when it cannot, the switch goes back. */
function setLaunchOnStartup(enabled: boolean): void {
  change({ launchOnStartup: enabled });
  invokeCommand('app_autostart', { enabled }).catch(() => change({ launchOnStartup: !enabled }));
}

function ConnectionCard({ settings }: { settings: Settings }) {
  return (
    <Card>
      <SettingsRow label={t('settings.protocol')}>
        <ChoiceSelect
          label={t('settings.protocol')}
          value={settings.protocol}
          choices={protocolChoices(settings.protocol, t)}
          onChoose={(protocol) => change({ protocol })}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.kill_switch')}>
        <Toggle
          label={t('settings.kill_switch')}
          on={settings.killSwitch}
          onChange={() => change({ killSwitch: !settings.killSwitch })}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.always_require')} hint={t('settings.always_require_hint')}>
        <Toggle
          label={t('settings.always_require')}
          on={settings.alwaysRequire === true}
          onChange={() => setAlwaysRequire(settings.alwaysRequire !== true)}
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
        <ChoiceSelect
          label={t('settings.dns')}
          value={settings.dns}
          choices={dnsChoices(settings.dns, t)}
          onChoose={(dns) => change({ dns })}
        />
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
      <SettingsRow label={t('settings.notifications')}>
        <Toggle
          label={t('settings.notifications')}
          on={settings.notifications !== false}
          onChange={() => change({ notifications: settings.notifications === false })}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.theme')}>
        <ChoiceSelect
          label={t('settings.theme')}
          value={themeValue(settings.theme)}
          choices={themeChoices(t)}
          onChoose={(theme) => change({ theme })}
        />
      </SettingsRow>
      <SettingsRow label={t('settings.language')}>
        <ChoiceSelect
          label={t('settings.language')}
          value={settings.language}
          choices={languageChoices(settings.language)}
          onChoose={(language) => void appStore.chooseLanguage(language)}
        />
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
