import { render } from 'preact';
import './styles/palette.css';
import './styles/app.css';
import { loadFontsAfterFirstPaint } from './fonts';
import { Shell } from './views/shell';
import { installTrayActions } from './tray-actions';
import { installTunnelEvents } from './tunnel-status';
import { appStore } from './store';
import { installDesktopTexts } from './desktop-texts';
import { loadLanguage } from './i18n';

const root = document.getElementById('root');
installTrayActions();
installTunnelEvents((status) => appStore.setTunnel(status));
// The stored language's texts come first: the first frame, and the tray's first words, are in
// it. Should its chunk not load, both are in English.
void loadLanguage(appStore.settings.peek().language).then(() => {
  installDesktopTexts();
  if (root) render(<Shell />, root);
  loadFontsAfterFirstPaint(`${import.meta.env.BASE_URL}fonts.css`);
});
