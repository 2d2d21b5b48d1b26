#!/usr/bin/env bash
# Installs the Debian packages a step of Wardkeep needs:
#   setup.sh run    building and running the two programs (what scripts/run.sh needs)
#   setup.sh test   that, and everything the tests, benchmarks and packaging add (the default)
# Safe to run again: packages already present are left alone, and apt asks nothing.
# Works as root, or for a user's own desktop through sudo.
set -euo pipefail

step=${1:-test}
case "$step" in
  run | test) ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

# Building and running: compiler and build tools, Qt, fontconfig, SDL, libsndfile, libcurl's
# headers (the library itself is loaded when the first mail goes out), the trusted
# certificates mail to Gmail is checked against, and xdg-open for the help pages.
# One package a line, so lists from several hands merge cleanly.
run_packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  qt6-base-dev
  libgl-dev
  libxcb1-dev
  libfontconfig-dev
  libsdl2-dev
  libsndfile1-dev
  libcurl4-openssl-dev
  libsecret-1-dev
  ca-certificates
  xdg-utils
)

# Testing adds the test frameworks, the real peers the tests talk to (a mail
# server, an X server, a window manager, a tray), the tools that look at what
# they make, what the install test packs and checks the .deb with, a session
# bus for the single-instance tests, the D-Bus bindings the test panel is made
# with, and clang for the fuzz targets.
# PulseAudio and its tools: a private sound server for the player's real-time test and benchmark.
test_packages=(
  git
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  python3-aiosmtpd
  prometheus-node-exporter
  python3-xlib
  openssl
  sox
  alsa-utils
  xvfb
  xauth
  xdotool
  trayer
  imagemagick
  openbox
  weston
  qt6-wayland
  procps
  desktop-file-utils
  dpkg-dev
  file
  lintian
  librsvg2-bin
  dbus-daemon
  python3-dbus
  python3-gi
  libglib2.0-bin
  at-spi2-core
  python3-pyatspi
  clang
  libclang-rt-14-dev
  gnome-keyring
  libsecret-tools
  dex
  pulseaudio
  pulseaudio-utils
  stress-ng
)

packages=("${run_packages[@]}")
if [ "$step" = test ]; then
  packages+=("${test_packages[@]}")
fi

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

# The tests start node_exporter themselves, on 127.0.0.1 only. Its package enables a system
# service that listens on every interface; one that this script brought in is switched off again,
# so running the tests never leaves a machine serving its metrics to the network.
for p in "${missing[@]}"; do
  if [ "$p" = prometheus-node-exporter ] && command -v systemctl >/dev/null 2>&1; then
    "${as_root[@]}" systemctl disable --now prometheus-node-exporter.service >/dev/null 2>&1 || true
  fi
done
