#!/usr/bin/env bash
# Installs the Debian packages the build needs, and with "windows" those of
# the cross build, with "package" those of the Debian packages
# (scripts/package.sh) and their install check. Safe to run again: it
# installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth fonts-dejavu-core
  python3-dev pybind11-dev python3-pytest python3-pip
  ser2net
)
case "${1:-}" in
  # The Windows cross build and its tests under wine.
  windows) packages+=(g++-mingw-w64-x86-64-posix googletest wine64 wine64-tools libwine-dev) ;;
  # The packages' shared-library dependencies, manual pages and lint; the
  # install check runs the wheel in a fresh virtual environment.
  package) packages+=(dpkg-dev help2man lintian python3-venv) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
