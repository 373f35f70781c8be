#!/usr/bin/env bash
# The real program under its own Xvfb (1920 x 1080): window, placement, page, bridge, store,
# origin guard, close handling; the screenshot lands in $ARTIFACTS/desktop/.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
ARTIFACTS="${ARTIFACTS:-$PWD/artifacts}"
cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target corvane
binary="$PWD/build/dev/corvane"
helper="$PWD/build/dev/send_close_request"
cc -O2 -o "$helper" tests/e2e/desktop/send_close_request.c -lX11

source scripts/lib/xvfb.sh
start_private_xvfb 90 140

python3 tests/e2e/desktop/desktop_test.py "$binary" "$helper" "$ARTIFACTS/desktop"
