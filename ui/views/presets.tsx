// The routing presets: the service's built-ins and the user's own. The one chosen is kept with
// its rules, sent with every connect, and applied at once to a running tunnel.

import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { navigate } from '../router';
import { appStore, t } from '../store';
import { requestReconnect } from '../tray-actions';
import '../styles/views.css';
import { BackHeader, PageFrame, PrimaryButton, RadioCircle, SectionLabel } from './controls';
import {
  loadBuiltinPresets,
  loadUserPresets,
  presetDescription,
  presetRules,
  type PresetRecord,
  type PresetSource,
} from './presets-logic';

interface RowProps {
  preset: PresetRecord;
  description: string;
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

function PresetRow({ preset, description }: RowProps) {
  const usable = presetRules(preset) !== null;
  const selected = appStore.chosenPreset.value?.id === preset.id;
  return (
    <button
      type="button"
      class="preset-item"
      aria-pressed={selected}
      disabled={!usable}
      onClick={() => choose(preset)}
    >
      <span class="preset-item-body">
        <span class="preset-item-name">{preset.name}</span>
        <span class="preset-item-desc">{description}</span>
        {!usable && <span class="preset-note">{t('presets.cannot_apply')}</span>}
      </span>
      <RadioCircle active={selected} />
    </button>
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
  const row = (preset: PresetRecord, i: number, description: string) => (
    <PresetRow key={`${i}:${preset.id}`} preset={preset} description={description} />
  );
  return (
    <PageFrame header={<BackHeader title={t('presets.title')} />}>
      <SectionLabel>{t('presets.section_presets')}</SectionLabel>
      {builtins === null ? (
        <div class="list-note unreachable">
          <p>{t('fail.service_unreachable')}</p>
          <PrimaryButton onClick={retry}>{t('btn.try_again')}</PrimaryButton>
        </div>
      ) : (
        <div class="preset-list">{(builtins ?? []).map((p, i) => row(p, i, presetDescription(p.name)))}</div>
      )}
      {userPresets.length > 0 && (
        <>
          <div class="preset-separator" />
          <SectionLabel class="section-custom">{t('presets.section_custom')}</SectionLabel>
          <div class="preset-list">{userPresets.map((p, i) => row(p, i, p.mode))}</div>
        </>
      )}
    </PageFrame>
  );
}
