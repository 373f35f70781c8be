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

# A display nobody uses: no socket and no lock file.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

DISPLAY=":$display" python3 tests/e2e/desktop/desktop_test.py "$binary" "$helper" "$ARTIFACTS/desktop"
