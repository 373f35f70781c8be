import { render } from 'preact';
import './styles/palette.css';
import './styles/app.css';
import { Shell } from './views/shell';

const root = document.getElementById('root');
if (root) render(<Shell />, root);
