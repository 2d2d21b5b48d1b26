#!/usr/bin/env bash
# Sets up and builds only what the desktop program needs (sentrel, whx3, ding.wav and
# the help pages, no tests or benchmarks), then starts it from the program directory
# build/bin/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WARDKEEP_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh" run

# A build folder that test.sh made already keeps its tests; a new one gets none, so
# the configure step needs none of the testing packages.
config=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  config+=(-DWARDKEEP_TESTS=OFF -DWARDKEEP_BENCH=OFF)
fi
cmake -S "$root" -B "$build" -G Ninja "${config[@]}" "$@"
cmake --build "$build" --parallel "$(nproc)" --target programs

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built into $build/bin/. No desktop session here (neither DISPLAY nor WAYLAND_DISPLAY is set):"
  echo "start $build/bin/sentrel from a desktop, or under Xvfb (xvfb-run -a $build/bin/sentrel)."
  exit 1
fi
exec "$build/bin/sentrel"
