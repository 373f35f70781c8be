// The routing presets: the service's built-ins and the user's own, one of which can be marked.
// The mark stays in this page; nothing else reads it.

import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { t } from '../store';
import '../styles/views.css';
import { BackHeader, onRovingKey, PageFrame, RadioCircle, rovingTabIndex, SectionLabel } from './controls';
import {
  INITIAL_PRESET,
  loadBuiltinPresets,
  loadUserPresets,
  presetDescription,
  presetName,
  type PresetRecord,
  type PresetSource,
} from './presets-logic';

function PlusIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" aria-hidden="true">
      <path d="M7 2V12M2 7H12" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
    </svg>
  );
}

interface RowProps {
  name: string;
  description: string;
  selected: boolean;
  tabIndex: number;
  onSelect: () => void;
}

function PresetRow({ name, description, selected, tabIndex, onSelect }: RowProps) {
  return (
    <div class="preset-item" role="radio" aria-checked={selected} tabIndex={tabIndex} data-roving onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key !== ' ' && e.key !== 'Enter') return;
        e.preventDefault();
        onSelect();
      }}
    >
      <div class="preset-item-body">
        <div class="preset-item-name">{name}</div>
        <div class="preset-item-desc">{description}</div>
      </div>
      <RadioCircle active={selected} />
    </div>
  );
}

/** Both lists are asked for at once and arrive independently; a left view takes no answer. */
function usePresets(source: PresetSource) {
  const [builtins, setBuiltins] = useState<PresetRecord[]>([]);
  const [userPresets, setUserPresets] = useState<PresetRecord[]>([]);
  useEffect(() => {
    let shown = true;
    void loadBuiltinPresets(source).then((list) => shown && setBuiltins(list));
    void loadUserPresets(source).then((list) => shown && setUserPresets(list));
    return () => {
      shown = false;
    };
  }, [source]);
  return { builtins, userPresets };
}

export function PresetsView() {
  const { builtins, userPresets } = usePresets(api);
  const [selected, setSelected] = useState(INITIAL_PRESET);
  // Both lists are one radio group: one Tab stop, the arrow keys walk and choose.
  const chosenAt = [...builtins, ...userPresets].findIndex((p) => p.name === selected);
  const row = (preset: PresetRecord, i: number, description: string) => (
    <PresetRow
      key={`${i}:${preset.id}`}
      name={presetName(preset.name, t)}
      description={description}
      selected={preset.name === selected}
      tabIndex={rovingTabIndex(i, chosenAt)}
      onSelect={() => setSelected(preset.name)}
    />
  );
  return (
    <PageFrame header={<BackHeader title={t('presets.title')} />}>
      <div role="radiogroup" aria-label={t('presets.title')} onKeyDown={(e) => onRovingKey(e, true)}>
        <SectionLabel>{t('presets.section_presets')}</SectionLabel>
        <div class="preset-list">{builtins.map((p, i) => row(p, i, presetDescription(p.name, t)))}</div>
        <div class="preset-separator" />
        <SectionLabel class="section-custom">{t('presets.section_custom')}</SectionLabel>
        {userPresets.length > 0 && (
          <div class="preset-list">{userPresets.map((p, i) => row(p, builtins.length + i, p.mode))}</div>
        )}
      </div>
      {/* Creating presets is not offered yet: the button is shown and does nothing. */}
      <button type="button" class="create-preset-btn">
        <PlusIcon />
        {t('presets.create')}
      </button>
    </PageFrame>
  );
}
