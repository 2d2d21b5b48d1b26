#!/usr/bin/env bash
# Sets up, builds and starts the desktop program from the program directory build/bin/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WARDKEEP_BUILD_DIR:-$root/build}

bash "$root/scripts/build.sh"

if [ ! -x "$build/bin/sentrel" ]; then
  echo "Built the watch engine and the sound player into $build/bin/;"
  echo "the sentrel window itself is not part of this build yet."
  exit 0
fi
exec "$build/bin/sentrel"
