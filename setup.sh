#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again.
#   ./setup.sh          installs what is missing (as root, or through sudo)
#   ./setup.sh --check  installs nothing: lists what is missing, exits 0 only when nothing is
set -euo pipefail

check_only=false
case "${1-}" in
  "") ;;
  --check) check_only=true ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "usage: $0 [--check]" >&2
  exit 2
fi

PACKAGES=(
  build-essential cmake ninja-build libssl-dev libboost1.81-dev libenet-dev
  librecast-dev libsdl2-dev libgl-dev libgl1-mesa-dri libegl-dev libfreetype-dev
  fonts-dejavu-core libpng-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick
  clang-16 libclang-rt-16-dev
)

# The version apt would install, or nothing. The policy is read in full before it is looked at:
# a reader that stops at the first match would kill apt-cache with SIGPIPE, and pipefail would
# report that as a missing package.
candidate() {
  local policy line
  policy=$(apt-cache policy "$1" 2>/dev/null) || return 0
  while IFS= read -r line; do
    line="${line#"${line%%[![:space:]]*}"}"
    case "$line" in
      "Candidate: (none)") return 0 ;;
      "Candidate: "*)
        echo "${line#Candidate: }"
        return 0
        ;;
    esac
  done <<<"$policy"
}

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

if $check_only; then
  for p in "${missing[@]}"; do
    version=$(candidate "$p")
    if [ -n "$version" ]; then
      echo "setup: missing $p (can be installed: $version)"
    else
      echo "setup: missing $p (cannot be installed: no candidate in the configured sources; try apt-get update)"
    fi
  done
  exit 1
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: run ./setup.sh as root to install ${missing[*]} (sudo is not available)" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update
unavailable=()
for p in "${missing[@]}"; do
  if [ -z "$(candidate "$p")" ]; then
    unavailable+=("$p")
  fi
done
if [ ${#unavailable[@]} -gt 0 ]; then
  for p in "${unavailable[@]}"; do
    echo "setup: package $p is not available from the configured sources" >&2
  done
  exit 1
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: done"
