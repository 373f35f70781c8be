// Placeholder until this view is built: the page frame with its back header.

import { t } from '../store';
import { BackHeader, PageFrame } from './controls';

export function PresetsView() {
  return <PageFrame header={<BackHeader title={t('presets.title')} />} />;
}
