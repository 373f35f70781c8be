// Placeholder until the dashboard is built: the page frame with its header.

import { Header, PageFrame } from './controls';

export function DashboardView() {
  return <PageFrame header={<Header>Corvane</Header>} />;
}
