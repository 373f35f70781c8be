// The main screen: whether the tunnel is up, to which server and with which protocol, one
// power control to connect or disconnect, and the ways to the other views.

import { useEffect, useState } from 'preact/hooks';
import { createDashboardOpening, type ConnectDeps, type DashboardOpening } from '../connect';
import { defaultConnectDeps } from '../connect-deps';
import { translate } from '../i18n';
import { navigate } from '../router';
import { appStore, t } from '../store';
import { attachTrayActions } from '../tray-actions';
import { DangerButton, Header, IconButton, PageFrame, PrimaryButton } from './controls';
import { FeatureCard, SpeedRow } from './dashboard-cards';
import { LogoMark, RouteIcon, SettingsIcon, SmallGlobe } from './dashboard-icons';
import { createDashboardFigures, rememberTunnelTarget, tunnelTarget, type DashboardFigures } from './dashboard-figures';
import { CenterVisual } from './dashboard-status';
import { translatedMessage } from './dashboard-texts';
import '../styles/dashboard.css';

/**
 * One opening per showing: its requests start when shown, its counter stops when left. The
 * figures measure on the opening's counter, so they too stop when the view is left.
 */
function useOpening(given?: ConnectDeps): { opening: DashboardOpening; figures: DashboardFigures } {
  const [parts] = useState(() => {
    const deps = given ?? defaultConnectDeps();
    const invoke = rememberTunnelTarget(deps.invoke);
    const opening = createDashboardOpening({ ...deps, invoke });
    const figures = createDashboardFigures({
      invoke,
      connected: deps.store.connected,
      ticks: opening.elapsedSeconds,
      target: tunnelTarget,
      msUnit: () => translate('unit.ms', appStore.settings.peek().language),
    });
    return { opening, figures };
  });
  useEffect(() => {
    parts.opening.start();
    const stopFigures = parts.figures.start();
    return () => {
      stopFigures();
      parts.opening.close();
    };
  }, [parts]);
  useEffect(() => attachTrayActions(parts.opening), [parts]);
  return parts;
}

function DashboardHeader() {
  return (
    <Header>
      <div class="logo-wrap">
        <div class="logo-icon">
          <LogoMark />
        </div>
        <span class="logo-name">Corvane</span>
      </div>
      <IconButton aria-label={t('settings.title')} onClick={() => navigate('/settings')}>
        <SettingsIcon />
      </IconButton>
    </Header>
  );
}

function statusText(connected: boolean, message: string): string {
  if (message) return translatedMessage(message, t);
  return t(connected ? 'status.protected' : 'status.unprotected');
}

function MainButton({ opening, connected }: { opening: DashboardOpening; connected: boolean }) {
  // While the back end brings a lost tunnel back, the one thing to offer is to stop it.
  const reconnecting = appStore.tunnel.value?.state === 'reconnecting' && !opening.busy.value;
  if (connected || reconnecting) {
    return (
      <DangerButton class="main-action" onClick={() => void opening.disconnectTunnel()}>
        {t('btn.disconnect')}
      </DangerButton>
    );
  }
  const busy = opening.busy.value;
  const text = busy ? opening.message.value || t('status.connecting') : t('btn.connect');
  return (
    <PrimaryButton
      class="main-action"
      disabled={busy || opening.nodes.value.length === 0}
      onClick={() => void opening.connectFirstNode()}
    >
      {text}
    </PrimaryButton>
  );
}

export function DashboardView() {
  return <Dashboard />;
}

/** The view with its connection wiring open to tests. */
export function Dashboard({ deps }: { deps?: ConnectDeps }) {
  const { opening, figures } = useOpening(deps);
  const connected = appStore.connected.value;
  const server = appStore.currentServer.value;
  const protocol = appStore.currentProtocol.value;
  const power = connected ? opening.disconnectTunnel : opening.connectFirstNode;

  return (
    <PageFrame header={<DashboardHeader />}>
      <CenterVisual
        connected={connected}
        statusText={statusText(connected, opening.message.value)}
        serverText={server || t('status.not_connected')}
        elapsed={opening.elapsedTime.value}
        latency={connected ? figures.latency.value : '--'}
        protocol={connected ? protocol || 'VLESS' : '--'}
        ipText={connected ? figures.address.value : t('status.ip_exposed')}
        powerDisabled={opening.busy.value}
        onPower={() => void power()}
      />
      {connected && (
        <SpeedRow
          download={{ label: t('dashboard.download'), value: figures.download.value }}
          upload={{ label: t('dashboard.upload'), value: figures.upload.value }}
          unit={t('unit.mbps')}
        />
      )}
      <nav class="dashboard-nav" aria-label={t('dashboard.places')}>
        <FeatureCard
          tile="teal"
          icon={<SmallGlobe />}
          title={t('dashboard.server')}
          subtitle={connected && server ? server : t('dashboard.choose_location')}
          onPress={() => navigate('/servers')}
        />
        <FeatureCard
          tile="coral"
          icon={<RouteIcon />}
          title={t('dashboard.routing')}
          subtitle={t('dashboard.split_tunnel')}
          onPress={() => navigate('/presets')}
        />
      </nav>
      <MainButton opening={opening} connected={connected} />
      {/* Blocked by the kill switch: Connect above, or leave the block with Disconnect. */}
      {!connected && !opening.busy.value && appStore.tunnel.value?.state === 'blocked' && (
        <DangerButton class="main-action" onClick={() => void opening.disconnectTunnel()}>
          {t('btn.disconnect')}
        </DangerButton>
      )}
    </PageFrame>
  );
}
