// The interface's two faces, shipped with it: fonts.css and the woff2 files under fonts/ are
// written from the npm packages of the faces, so the page never asks a font service (which
// would learn the user's address before any tunnel is up, and fails offline). Only the subsets
// the six interface languages need are kept; the rest of each text falls back along the
// font-family chains in palette.css.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

interface Face {
  /** npm package of the face (its files/, unicode.json, metadata.json and LICENSE). */
  pkg: string;
  weights: readonly number[];
}

const faces: readonly Face[] = [
  { pkg: '@fontsource/outfit', weights: [300, 400, 500, 600, 700] },
  { pkg: '@fontsource/jetbrains-mono', weights: [400, 500] },
];

/** Latin (English, Spanish), Latin Extended (Turkish) and Cyrillic (Russian, Ukrainian). */
const subsets = ['latin', 'latin-ext', 'cyrillic'] as const;

export const fontsStylesheet = 'fonts.css';

interface Output {
  fileName: string;
  source: string | Uint8Array;
}

const require = createRequire(import.meta.url);

function packageDir(pkg: string): string {
  return dirname(require.resolve(`${pkg}/LICENSE`));
}

function readJson<T>(file: string): T {
  return JSON.parse(readFileSync(file, 'utf8')) as T;
}

/** fonts.css, the woff2 files it names and each face's licence, as they land in the build. */
export function fontFiles(): Output[] {
  const out: Output[] = [];
  const rules: string[] = [];
  for (const { pkg, weights } of faces) {
    const dir = packageDir(pkg);
    const meta = readJson<{ id: string; family: string; subsets: string[] }>(join(dir, 'metadata.json'));
    const ranges = readJson<Record<string, string>>(join(dir, 'unicode.json'));
    for (const subset of subsets.filter((s) => meta.subsets.includes(s))) {
      const range = ranges[subset];
      if (!range) throw new Error(`${pkg} has no unicode range for ${subset}`);
      for (const weight of weights) {
        const file = `${meta.id}-${subset}-${weight}-normal.woff2`;
        out.push({ fileName: `fonts/${file}`, source: readFileSync(join(dir, 'files', file)) });
        rules.push(
          `@font-face{font-family:'${meta.family}';font-style:normal;font-display:swap;font-weight:${weight};` +
            `src:url(fonts/${file}) format('woff2');unicode-range:${range}}`,
        );
      }
    }
    out.push({ fileName: `fonts/LICENSE-${meta.id}.txt`, source: readFileSync(join(dir, 'LICENSE')) });
  }
  out.push({ fileName: fontsStylesheet, source: `${rules.join('\n')}\n` });
  return out;
}

export function fontsPlugin(): Plugin {
  let files: Map<string, Output> | undefined;
  const all = () => (files ??= new Map(fontFiles().map((f) => [`/${f.fileName}`, f])));
  return {
    name: 'corvane-fonts',
    generateBundle() {
      for (const { fileName, source } of all().values()) this.emitFile({ type: 'asset', fileName, source });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = all().get(new URL(req.url ?? '/', 'http://x').pathname);
        if (!file) return next();
        const type = file.fileName.endsWith('.css') ? 'text/css' : file.fileName.endsWith('.woff2') ? 'font/woff2' : 'text/plain';
        res.setHeader('Content-Type', type);
        res.end(file.source);
      });
    },
  };
}
