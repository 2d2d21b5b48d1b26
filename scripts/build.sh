#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $WARDKEEP_BUILD_DIR).
# Extra arguments go to the CMake configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WARDKEEP_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh"

config=()
if [ "${CI:-}" = "true" ]; then
  config+=(-DWARDKEEP_WERROR=ON)
fi
cmake -S "$root" -B "$build" -G Ninja "${config[@]}" "$@"
cmake --build "$build" --parallel "$(nproc)"
