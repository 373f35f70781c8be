/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { cspPlugin } from './csp-plugin.ts';
import { fontsPlugin } from './fonts-plugin.ts';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The service origin is fixed when the program is built; the back end's CMake cache passes
// the same value here through the environment.
const serviceBaseUrl = process.env.CORVANE_SERVICE_BASE_URL ?? 'https://127.0.0.1:8443';

export default defineConfig({
  root: here,
  // Assets by absolute path: the page is served for any address, however deep, and a relative
  // path would be looked up beside that address (/a/b asks for /a/app.js).
  base: '/',
  plugins: [preact(), fontsPlugin(), cspPlugin(serviceBaseUrl)],
  define: {
    __SERVICE_BASE_URL__: JSON.stringify(serviceBaseUrl),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      // The page, and apart from it the bridge each web view puts in place before it.
      input: { app: `${here}index.html`, bridge: `${here}host-bridge-entry.ts` },
      output: {
        entryFileNames: (chunk) => (chunk.name === 'bridge' ? 'bridge.js' : 'app.js'),
        // Each language other than English is loaded on its own, by a name as fixed as app.js.
        chunkFileNames: (chunk) => (chunk.moduleIds.some((id) => id.startsWith(`${here}lang/`)) ? 'lang/[name].js' : '[name].js'),
        assetFileNames: (info) => (info.names?.[0]?.endsWith('.css') ? 'app.css' : '[name][extname]'),
      },
    },
  },
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    include: ['tests/ui/**/*.test.{ts,tsx}'],
    environment: 'happy-dom',
    setupFiles: ['tests/ui/languages-loaded.ts'],
  },
});
