#!/usr/bin/env bash
# Measures the desktop program under its own Xvfb: the optimised test build by default,
# another preset's build with PRESET=dev. Usage: bench/desktop/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
preset="${PRESET:-bench}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 2 --target corvane
source scripts/lib/xvfb.sh
start_private_xvfb 90 140
python3 bench/desktop/measure_desktop.py "$PWD/build/$preset/corvane" "${1:-5}"
