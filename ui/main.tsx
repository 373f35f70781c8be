import { render } from 'preact';
import './styles/palette.css';
import './styles/app.css';
import { Shell } from './views/shell';
import { installTrayActions } from './tray-actions';

const root = document.getElementById('root');
installTrayActions();
if (root) render(<Shell />, root);
