// Entry of dist/bridge.js: the host defines `corvaneSnapshot` around it (see ./host-bridge.ts).
import { installHostBridge } from './host-bridge';

declare const corvaneSnapshot: Record<string, string>;

installHostBridge(corvaneSnapshot);
