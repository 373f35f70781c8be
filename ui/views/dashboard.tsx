// The main screen: whether the tunnel is up, to which server and with which protocol, one
// power control to connect or disconnect, and the ways to the other views.

import { useEffect, useState } from 'preact/hooks';
import { createDashboardOpening, type ConnectDeps, type DashboardOpening } from '../connect';
import { defaultConnectDeps } from '../connect-deps';
import { translate } from '../i18n';
import { navigate } from '../router';
import { appStore, t } from '../store';
import { attachTrayActions } from '../tray-actions';
import { DangerButton, Header, IconButton, OutlineButton, PageFrame, PrimaryButton } from './controls';
import { BlockedActions, FailureReason, ServiceMissing, ServiceRefused } from './dashboard-blocked';
import { FeatureCard, SpeedRow } from './dashboard-cards';
import { LogoMark, RouteIcon, SettingsIcon, SmallGlobe } from './dashboard-icons';
import { createDashboardFigures, rememberTunnelTarget, tunnelTarget, type DashboardFigures } from './dashboard-figures';
import { CenterVisual } from './dashboard-status';
import { translatedMessage } from './dashboard-texts';
import { presetName } from './presets-logic';
import { countryDisplayName } from './servers-logic';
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

function statusText(connected: boolean, blocked: boolean, message: string): string {
  if (blocked) return t('status.blocked');
  if (message) return translatedMessage(message, t);
  return t(connected ? 'status.protected' : 'status.unprotected');
}

interface MainButtonProps {
  opening: DashboardOpening;
  connected: boolean;
  /** The back end brings a lost tunnel back: the one thing to offer is to stop it. */
  reconnecting: boolean;
}

function MainButton({ opening, connected, reconnecting }: MainButtonProps) {
  if (connected || reconnecting) {
    return (
      <DangerButton class="main-action" onClick={() => void opening.disconnectTunnel()}>
        {t('btn.disconnect')}
      </DangerButton>
    );
  }
  if (opening.busy.value) {
    // The fallback walk can take a while; the user may stop it at any point.
    return (
      <OutlineButton class="main-action" onClick={() => void opening.cancelConnect()}>
        {t('btn.cancel')}
      </OutlineButton>
    );
  }
  if (opening.serviceDown.value && opening.nodes.value.length === 0) {
    return (
      <PrimaryButton class="main-action" onClick={() => void opening.reloadNodes()}>
        {t('btn.try_again')}
      </PrimaryButton>
    );
  }
  return (
    <PrimaryButton
      class="main-action"
      disabled={opening.nodes.value.length === 0}
      onClick={() => void opening.connectFirstNode()}
    >
      {t('btn.connect')}
    </PrimaryButton>
  );
}

/** The picked country, else the connected node's country, else the invitation to pick one. */
function locationText(opening: DashboardOpening, connected: boolean, server: string | null): string {
  const language = appStore.settings.value.language;
  const picked = appStore.pickedCountry.value;
  if (picked) return countryDisplayName(picked, language);
  const country = connected && server ? opening.nodes.value.find((n) => n.name === server)?.country : undefined;
  if (country) return countryDisplayName(country, language);
  if (connected && server) return server;
  return t('dashboard.choose_location');
}

/** The chosen preset's name in the user's language, else what a connect does without one. */
function chosenPresetName(): string {
  const chosen = appStore.chosenPreset.value;
  return chosen ? presetName(chosen.name, t) : t('dashboard.routing_default');
}

/** "IP exposed" only when traffic really leaves unprotected. */
function addressText(connected: boolean, blocking: boolean, address: string): string {
  if (connected) return address;
  return t(blocking ? 'status.traffic_blocked' : 'status.ip_exposed');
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
  const busy = opening.busy.value;
  const cause = connected ? null : appStore.blocked.value;
  const blocked = cause !== null && !busy;
  // The back end blocks from the start of a connect when the kill switch is on.
  const tunnel = appStore.tunnel.value;
  const { killSwitch, alwaysRequire } = appStore.settings.value;
  const blocking = cause !== null || tunnel?.killSwitchEngaged === true || (busy && (killSwitch || alwaysRequire));
  const reconnecting = tunnel?.state === 'reconnecting' && !busy;
  const power = connected || reconnecting ? opening.disconnectTunnel : opening.connectFirstNode;

  return (
    <PageFrame header={<DashboardHeader />}>
      <CenterVisual
        connected={connected}
        blocked={blocked}
        statusText={statusText(connected, blocked, opening.message.value)}
        serverText={server || t('status.not_connected')}
        elapsed={opening.elapsedTime.value}
        latency={connected ? figures.latency.value : '--'}
        protocol={connected ? protocol || 'VLESS' : '--'}
        ipText={addressText(connected, blocking, figures.address.value)}
        powerDisabled={busy}
        onPower={() => void power()}
      />
      {tunnel?.serviceMissing === true ? (
        <ServiceMissing />
      ) : tunnel?.serviceRefused === true ? (
        <ServiceRefused />
      ) : (
        !connected && <FailureReason text={opening.reason.value} />
      )}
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
          subtitle={locationText(opening, connected, server)}
          onPress={() => navigate('/servers')}
        />
        <FeatureCard
          tile="coral"
          icon={<RouteIcon />}
          title={t('dashboard.routing')}
          subtitle={chosenPresetName()}
          onPress={() => navigate('/presets')}
        />
      </nav>
      {blocked ? (
        <BlockedActions
          cause={cause}
          onRetry={() => void opening.connectFirstNode()}
          onDisconnect={() => void opening.disconnectTunnel()}
        />
      ) : (
        <MainButton opening={opening} connected={connected} reconnecting={reconnecting} />
      )}
    </PageFrame>
  );
}
