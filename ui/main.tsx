import { render } from 'preact';
import './styles/palette.css';
import './styles/app.css';
import { loadFontsAfterFirstPaint } from './fonts';
import { Shell } from './views/shell';

const root = document.getElementById('root');
if (root) render(<Shell />, root);
loadFontsAfterFirstPaint(`${import.meta.env.BASE_URL}fonts.css`);
