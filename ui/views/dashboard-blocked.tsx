// The dashboard's way out of a block: why traffic is blocked, and the two things a user can do
// about it (try the connection again, or disconnect, which lifts the block). "Always require VPN"
// is lifted only by turning it off in Settings: there the one way on is to connect.

import { serviceMissingHelp } from '../failure-text';
import type { BlockCause } from '../store';
import { t } from '../store';
import { DangerButton, PrimaryButton } from './controls';

interface BlockedProps {
  cause: BlockCause;
  onRetry: () => void;
  onDisconnect: () => void;
}

export function BlockedActions({ cause, onRetry, onDisconnect }: BlockedProps) {
  if (cause === 'always') {
    return (
      <div class="blocked-panel">
        <p class="blocked-cause">{t('blocked.always')}</p>
        <div class="blocked-actions">
          <PrimaryButton onClick={onRetry}>{t('btn.connect')}</PrimaryButton>
        </div>
      </div>
    );
  }
  return (
    <div class="blocked-panel">
      <p class="blocked-cause">
        {t(`blocked.${cause}`)} {t('blocked.way_out')}
      </p>
      <div class="blocked-actions">
        <PrimaryButton onClick={onRetry}>{t('btn.try_again')}</PrimaryButton>
        <DangerButton onClick={onDisconnect}>{t('btn.disconnect')}</DangerButton>
      </div>
    </div>
  );
}

/** Why the last attempt failed and what to do, under the status; nothing when all is well. */
export function FailureReason({ text }: { text: string }) {
  return text ? <p class="failure-reason">{text}</p> : null;
}

/** Corvane's background service does not answer: nothing can connect until it is started. */
export function ServiceMissing() {
  const { text, command } = serviceMissingHelp(t);
  return (
    <p class="failure-reason service-missing" role="alert">
      {text}
      {command && (
        <>
          {' '}
          <code>{command}</code>
        </>
      )}
    </p>
  );
}
