// Placeholder until this view is built: the page frame with its back header.

import { t } from '../store';
import { BackHeader, PageFrame } from './controls';

export function SettingsView() {
  return <PageFrame header={<BackHeader title={t('settings.title')} />} />;
}
