// The dashboard's centre block: globe, status line, power control, server line, meta row and
// address badge. Everything here is a function of the connection state it is given.

import { t } from '../store';
import { GlobeDrawing, PowerIcon, StateIcon } from './dashboard-icons';

export interface CenterProps {
  connected: boolean;
  statusText: string;
  serverText: string;
  elapsed: string;
  latency: string;
  protocol: string;
  ipText: string;
  powerDisabled: boolean;
  onPower: () => void;
}

export function PowerControl({ connected, disabled, onPress }: { connected: boolean; disabled: boolean; onPress: () => void }) {
  const look = connected ? 'connected' : 'disconnected';
  return (
    <div class="power-btn-wrap">
      <div class={`power-ring-outer ${look}`} />
      <div class={`power-ring-inner ${look}`} />
      <button
        type="button"
        class={`power-btn ${look}`}
        aria-label={t(connected ? 'btn.disconnect' : 'btn.connect')}
        disabled={disabled}
        onClick={onPress}
      >
        <PowerIcon />
      </button>
    </div>
  );
}

export function CenterVisual(p: CenterProps) {
  const look = p.connected ? 'connected' : 'disconnected';
  return (
    <div class="center-visual">
      <div class={`globe-wrap ${look}`}>
        <GlobeDrawing />
      </div>
      <div class={`status-label ${look}`} role="status">
        <StateIcon protectedNow={p.connected} />
        <span>{p.statusText}</span>
      </div>
      <PowerControl connected={p.connected} disabled={p.powerDisabled} onPress={p.onPower} />
      <div class="server-name">{p.serverText}</div>
      <div class="meta-row">
        <span class="meta-elapsed">{p.elapsed}</span>
        <span class="meta-dot" />
        <span class="meta-latency">{p.latency}</span>
        <span class="meta-dot" />
        <span class="meta-protocol">{p.protocol}</span>
      </div>
      <div class="ip-badge">
        <span class={`ip-dot ${look}`} />
        <span>{p.ipText}</span>
      </div>
    </div>
  );
}
