#!/usr/bin/env bash
# User interface: Node packages from the lock file, the strict type check, then Vitest.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
# npm ci only when the installed tree is older than the lock file (it wipes node_modules).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run -s typecheck
npx vitest run --config ui/vite.config.ts
