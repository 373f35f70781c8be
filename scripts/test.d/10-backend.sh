#!/usr/bin/env bash
# Back end: debug build with every test, under ctest.
set -euo pipefail
cmake --preset dev >/dev/null
cmake --build --preset dev -j 2
ctest --preset dev -j 2
