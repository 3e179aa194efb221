#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi

PACKAGES=(
  build-essential cmake ninja-build libssl-dev libboost1.81-dev libenet-dev
  librecast-dev libsdl2-dev libgl-dev libgl1-mesa-dri libegl-dev libfreetype-dev
  fonts-dejavu-core libpng-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
apt-get update
for p in "${missing[@]}"; do
  if ! apt-cache policy "$p" | grep -q 'Candidate: [^(]'; then
    echo "setup: package $p is not available from the configured sources" >&2
    exit 1
  fi
done
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: done"
