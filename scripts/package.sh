#!/usr/bin/env bash
# Builds the Debian packages into build/<preset>/packages (default preset:
# "default", the tree the tests use, built or brought up to date here) and
# checks them with lintian, which fails the script on any error.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
tree=build/$preset

scripts/install-deps.sh package
scripts/build.sh "$preset"
cmake --build "$tree" --target man
rm -rf "$tree/packages"
(cd "$tree" && cpack --config CPackConfig.cmake)
rm -rf "$tree/packages/_CPack_Packages"
lintian --fail-on error "$tree"/packages/*.deb
ls -l "$tree"/packages/*.deb
