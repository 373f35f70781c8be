// The routing presets: the service's built-ins and the user's own. The one chosen is kept with
// its rules, sent with every connect, and applied at once to a running tunnel.

import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { navigate } from '../router';
import { appStore, t } from '../store';
import { requestReconnect } from '../tray-actions';
import '../styles/views.css';
import { BackHeader, onRovingKey, PageFrame, PrimaryButton, RadioCircle, rovingTabIndex, SectionLabel } from './controls';
import {
  loadBuiltinPresets,
  loadUserPresets,
  presetDescription,
  presetName,
  presetRules,
  type PresetRecord,
  type PresetSource,
} from './presets-logic';

interface RowProps {
  preset: PresetRecord;
  description: string;
  tabIndex: number;
}

/**
 * A preset with rules becomes the choice; a running tunnel takes it at once, on the dashboard
 * the user goes back to, as after picking a location.
 */
function choose(preset: PresetRecord): void {
  const rules = presetRules(preset);
  if (!rules || appStore.chosenPreset.peek()?.id === preset.id) return;
  appStore.setChosenPreset({ id: preset.id, name: preset.name, rules });
  if (!appStore.connected.peek()) return;
  requestReconnect();
  navigate('/');
}

function PresetRow({ preset, description, tabIndex }: RowProps) {
  const usable = presetRules(preset) !== null;
  const selected = appStore.chosenPreset.value?.id === preset.id;
  return (
    <div
      class={usable ? 'preset-item' : 'preset-item unusable'}
      role="radio"
      aria-checked={selected}
      aria-disabled={!usable}
      tabIndex={tabIndex}
      data-roving
      onClick={() => choose(preset)}
      onKeyDown={(e) => {
        if (e.key !== ' ' && e.key !== 'Enter') return;
        e.preventDefault();
        choose(preset);
      }}
    >
      <div class="preset-item-body">
        <div class="preset-item-name">{presetName(preset.name, t)}</div>
        <div class="preset-item-desc">{description}</div>
        {!usable && <div class="preset-note">{t('presets.cannot_apply')}</div>}
      </div>
      <RadioCircle active={selected} />
    </div>
  );
}

/**
 * Both lists are asked for at once and arrive independently; a left view takes no answer.
 * `builtins` is null when the service could not be reached.
 */
function usePresets(source: PresetSource) {
  const [builtins, setBuiltins] = useState<PresetRecord[] | null | undefined>(undefined);
  const [userPresets, setUserPresets] = useState<PresetRecord[]>([]);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let shown = true;
    void loadBuiltinPresets(source).then((list) => shown && setBuiltins(list));
    void loadUserPresets(source).then((list) => shown && setUserPresets(list));
    return () => {
      shown = false;
    };
  }, [source, attempt]);
  const retry = useCallback(() => {
    setBuiltins(undefined);
    setAttempt((n) => n + 1);
  }, []);
  return { builtins, userPresets, retry };
}

export function PresetsView() {
  const { builtins, userPresets, retry } = usePresets(api);
  // Both lists are one radio group: one Tab stop, the arrow keys walk and choose.
  const shown = [...(builtins ?? []), ...userPresets];
  const chosenId = appStore.chosenPreset.value?.id;
  const chosenAt = shown.findIndex((p) => p.id === chosenId);
  const row = (preset: PresetRecord, i: number, description: string) => (
    <PresetRow
      key={`${i}:${preset.id}`}
      preset={preset}
      description={description}
      tabIndex={rovingTabIndex(i, chosenAt)}
    />
  );
  const builtinCount = builtins?.length ?? 0;
  return (
    <PageFrame header={<BackHeader title={t('presets.title')} />}>
      <div role="radiogroup" aria-label={t('presets.title')} onKeyDown={(e) => onRovingKey(e, true)}>
        <SectionLabel>{t('presets.section_presets')}</SectionLabel>
        {builtins === null ? (
          <div class="list-note unreachable">
            <p>{t('fail.service_unreachable')}</p>
            <PrimaryButton onClick={retry}>{t('btn.try_again')}</PrimaryButton>
          </div>
        ) : (
          <div class="preset-list">{(builtins ?? []).map((p, i) => row(p, i, presetDescription(p.name, t)))}</div>
        )}
        {userPresets.length > 0 && (
          <>
            <div class="preset-separator" />
            <SectionLabel class="section-custom">{t('presets.section_custom')}</SectionLabel>
            <div class="preset-list">{userPresets.map((p, i) => row(p, builtinCount + i, p.mode))}</div>
          </>
        )}
      </div>
    </PageFrame>
  );
}
