// The address of a resolver of the user's own, checked before it is kept: the back end takes
// nothing but an IP address as the tunnel's resolver.

import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { isIpAddress } from '../ip-address';
import { t } from '../store';
import { OutlineButton } from './controls';

interface Props {
  stored: string;
  onSave: (address: string) => void;
}

export function CustomDnsField({ stored, onSave }: Props) {
  const [text, setText] = useState(stored);
  const [note, setNote] = useState<'error' | 'saved' | null>(null);
  const save = (e: JSX.TargetedEvent<HTMLFormElement>) => {
    e.preventDefault();
    const address = text.trim();
    if (!isIpAddress(address)) return setNote('error');
    onSave(address);
    setNote('saved');
  };
  return (
    <form class="dns-custom" onSubmit={save}>
      <input
        class="input-field dns-custom-input"
        type="text"
        value={text}
        placeholder="9.9.9.9"
        aria-label={t('settings.dns_address')}
        aria-invalid={note === 'error'}
        spellcheck={false}
        autocomplete="off"
        onInput={(e) => {
          setText(e.currentTarget.value);
          setNote(null);
        }}
      />
      <OutlineButton type="submit">{t('settings.dns_save')}</OutlineButton>
      {note === 'error' && (
        <div class="error-msg" role="alert">
          {t('settings.dns_invalid')}
        </div>
      )}
      {note === 'saved' && <div class="dns-saved">{t('settings.dns_saved')}</div>}
    </form>
  );
}
