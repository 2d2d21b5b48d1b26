#!/usr/bin/env bash
# Sets up, builds and runs every test through ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WARDKEEP_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh" "$@"

# Tests never touch the real desktop or ~/.config.
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
