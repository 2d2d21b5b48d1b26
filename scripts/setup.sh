#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Wardkeep need.
# Safe to run again: packages already present are left alone, and apt asks nothing.
# Works as root, or for a user's own desktop through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsndfile1-dev
  libcurl4-openssl-dev python3-aiosmtpd python3-xlib openssl
  sox xvfb xauth xdotool trayer imagemagick openbox
  xdg-utils procps desktop-file-utils dpkg-dev file librsvg2-bin dbus-daemon
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
