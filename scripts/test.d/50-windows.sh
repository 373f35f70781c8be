#!/usr/bin/env bash
# Windows: cross-compiles the Windows targets with mingw-w64 and runs the back-end tests and the
# Windows platform tests under wine64, in a private Wine prefix inside the build folder.
set -euo pipefail
# The host tests open real windows and a tray icon, drawn by Wine on a private 1920 x 1080 X
# display. Wine's desktop takes its size from the display present when the prefix first starts
# a program, so the whole stage runs on that display.
if [ -z "${CORVANE_WINDOWS_STAGE_DISPLAY:-}" ]; then
  CORVANE_WINDOWS_STAGE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"

# One server for the whole stage, so each test program starts in a fraction of a second; it
# and Wine's own background services are ended on the way out.
"$wineserver" -p 2>/dev/null || true  # one may run already for this prefix
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The first start creates the prefix. Its background services keep whatever output they were
# given open, so they get none (ctest would otherwise wait on them).
start=$(date +%s)
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null
echo "wine prefix ready ($(($(date +%s) - start)) s)"

cmake --preset windows >/dev/null
cmake --build --preset windows -j 2
ctest --preset windows -j 2
