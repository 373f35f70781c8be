import { render } from 'preact';
import './styles/palette.css';
import './styles/app.css';
import { loadFontsAfterFirstPaint } from './fonts';
import { Shell } from './views/shell';
import { installTrayActions } from './tray-actions';
import { installTunnelEvents } from './tunnel-status';
import { appStore } from './store';
import { installDesktopTexts } from './desktop-texts';

const root = document.getElementById('root');
installTrayActions();
installTunnelEvents((status) => appStore.setTunnel(status));
installDesktopTexts();
if (root) render(<Shell />, root);
loadFontsAfterFirstPaint(`${import.meta.env.BASE_URL}fonts.css`);
