#!/usr/bin/env bash
# Sets up, builds and starts the desktop program from the program directory build/bin/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WARDKEEP_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built into $build/bin/. No desktop session here (neither DISPLAY nor WAYLAND_DISPLAY is set):"
  echo "start $build/bin/sentrel from a desktop, or under Xvfb (xvfb-run -a $build/bin/sentrel)."
  exit 1
fi
exec "$build/bin/sentrel"
