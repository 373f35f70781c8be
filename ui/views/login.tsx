// Sign in with an account number, or have the service create an account.

import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { api } from '../api';
import { navigate } from '../router';
import { appStore, setSessionToken, t } from '../store';
import { OutlineButton, PrimaryButton } from './controls';

function GlobeMark() {
  return (
    <svg width="26" height="26" viewBox="0 0 26 26" fill="none" aria-hidden="true">
      <circle cx="13" cy="13" r="10" stroke="rgba(255,255,255,0.6)" stroke-width="1.5" />
      <ellipse cx="13" cy="13" rx="4" ry="10" stroke="rgba(255,255,255,0.5)" stroke-width="1.2" />
      <line x1="3" y1="13" x2="23" y2="13" stroke="rgba(255,255,255,0.4)" stroke-width="1.2" />
    </svg>
  );
}

function messageOf(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || fallback;
}

function startSession(token: string, accountNumber: string): void {
  setSessionToken(token);
  appStore.setAccountNumber(accountNumber);
  appStore.setLoggedIn(true);
  navigate('/');
}

export function LoginView() {
  const [account, setAccount] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const canSignIn = !busy && account.trim() !== '';

  // Both ways in share the same frame: clear the old error, mark busy, report the failure.
  const attempt = async (work: () => Promise<void>, fallback: string) => {
    setError('');
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setError(messageOf(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  const signIn = (e: JSX.TargetedEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (!canSignIn) return;
    const typed = account;
    void attempt(async () => {
      const { token } = await api.login(typed);
      startSession(token, typed);
    }, t('login.invalid_account'));
  };

  const createAccount = () =>
    void attempt(async () => {
      const { token, account_number } = await api.register();
      startSession(token, account_number);
    }, t('login.create_failed'));

  return (
    <main class="login-page">
      <div class="login-logo">
        <GlobeMark />
      </div>
      <h1 class="login-title">{t('login.title')}</h1>
      <p class="login-subtitle">{t('login.subtitle')}</p>
      <form class="login-form" onSubmit={signIn}>
        <label class="input-group">
          <span class="input-label">{t('login.account_placeholder')}</span>
          <input
            class="input-field"
            type="text"
            value={account}
            placeholder="XXXX-XXXX-XXXX-XXXX"
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => setAccount(e.currentTarget.value)}
          />
        </label>
        {error && (
          <div class="error-msg" role="alert">
            {error}
          </div>
        )}
        <PrimaryButton type="submit" class="login-submit" disabled={!canSignIn}>
          {busy ? t('status.connecting') : t('btn.sign_in')}
        </PrimaryButton>
      </form>
      <div class="divider">{t('login.or')}</div>
      <OutlineButton disabled={busy} onClick={createAccount}>
        {t('btn.create_account')}
      </OutlineButton>
      <p class="login-hint">{t('login.hint')}</p>
    </main>
  );
}
