#!/usr/bin/env bash
# Measures the desktop program under its own Xvfb: the optimised test build by default,
# another preset's build with PRESET=dev. Usage: bench/desktop/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
preset="${PRESET:-bench}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 2 --target corvane
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
DISPLAY=":$display" python3 bench/desktop/measure_desktop.py "$PWD/build/$preset/corvane" "${1:-5}"
