#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything, tests and
# benchmarks included, into build/ (or $WARDKEEP_BUILD_DIR).
# Extra arguments go to the CMake configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WARDKEEP_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh" test

# Named outright: a build folder that run.sh made has them off.
config=(-DWARDKEEP_TESTS=ON -DWARDKEEP_BENCH=ON)
if [ "${CI:-}" = "true" ]; then
  config+=(-DWARDKEEP_WERROR=ON)
fi
cmake -S "$root" -B "$build" -G Ninja "${config[@]}" "$@"
cmake --build "$build" --parallel "$(nproc)"
