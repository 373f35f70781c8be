#!/usr/bin/env bash
# The built interface in Debian's chromium against the stand-in service; screenshots land in
# $ARTIFACTS/browser/.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
export ARTIFACTS="${ARTIFACTS:-$PWD/artifacts}"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npx tsc -p tests/e2e/browser/tsconfig.json --noEmit
# The page's own build, as the desktop program embeds it.
npm run -s build
npx tsx --test --test-reporter=spec tests/e2e/browser/*.test.ts
