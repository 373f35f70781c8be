// Entry of dist/bridge.js: the host defines `corvaneSnapshot` and `corvaneTunnel` around it
// (see ./host-bridge.ts).
import type { TunnelSnapshot } from './bridge';
import { installHostBridge } from './host-bridge';

declare const corvaneSnapshot: Record<string, string>;
declare const corvaneTunnel: TunnelSnapshot | null | undefined;

installHostBridge(corvaneSnapshot, typeof corvaneTunnel === 'undefined' ? null : corvaneTunnel);
