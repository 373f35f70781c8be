// The dashboard's way out of a block: why traffic is blocked, and the two things a user can do
// about it (try the connection again, or disconnect, which lifts the block). "Always require VPN"
// is lifted only by turning it off in Settings: there the one way on is to connect.

import { type ServiceHelp, serviceMissingHelp, serviceRefusedHelp } from '../failure-text';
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

/** Why nothing can connect while Corvane's background service cannot be used, and what to do. */
function ServiceNotice({ help, kind }: { help: ServiceHelp; kind: string }) {
  return (
    <p class={`failure-reason ${kind}`} role="alert">
      {help.text}
      {help.command && (
        <>
          {' '}
          <code>{help.command}</code>
        </>
      )}
    </p>
  );
}

/** The service does not answer: what to start. */
export function ServiceMissing() {
  return <ServiceNotice help={serviceMissingHelp(t)} kind="service-missing" />;
}

/** The service answers but not this user: which group lets them in. */
export function ServiceRefused() {
  return <ServiceNotice help={serviceRefusedHelp(t)} kind="service-refused" />;
}
