#!/usr/bin/env bash
# Whole-program measurements (optimised test build) under its own Xvfb, with the stand-in service
# and tunnel program on loopback, then the interface's start-up size. Prints the figures.
# Usage: bash bench/program/run.sh [STARTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$PWD/build/bench"
if [ "${1:-}" != "--inside" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 2 --target corvane sing_box_standin >/dev/null
  cmp -s "$build/tools/bin/sing-box" "$build/sing-box" || cp "$build/tools/bin/sing-box" "$build/sing-box"
  # The build's service address is a fixed loopback port: a network namespace of our own keeps
  # it free of anything else running here.
  if unshare --net true 2>/dev/null; then
    unshare --net bash "$0" --inside "${1:-5}"
  else
    bash "$0" --inside "${1:-5}" --shared-net
  fi
  bash bench/ui-size.sh --no-build | tail -1
  exit 0
fi
[ "${3:-}" = "--shared-net" ] || ip link set lo up
base_url=$(sed -n 's/^CORVANE_SERVICE_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
display=""
for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
DISPLAY=":$display" python3 bench/program/measure_program.py "$PWD" "$build" "${base_url##*:}" "$2"
