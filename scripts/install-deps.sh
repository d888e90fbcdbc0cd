#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need, and only the missing ones:
# quick and silent when everything is there. Run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config ccache lld
  libsdl2-dev libx11-dev libxtst-dev libgl-dev libgl1-mesa-dri libopenal-dev libfreetype-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsquish-dev libbullet-dev libembree-dev
  libpng-dev fonts-dejavu-core fonts-dejavu-extra
  libsqlite3-dev
  clang libclang-rt-14-dev
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
