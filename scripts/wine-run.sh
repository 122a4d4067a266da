#!/usr/bin/env bash
# Runs one Windows program under wine in a wine prefix of its own, made for
# the run and removed after it (the wineserver of that prefix ended too), so
# that tests running at the same time share no registry or drive.
#   scripts/wine-run.sh program.exe [argument...]
set -euo pipefail
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
dir=$(mktemp -d)
export WINEPREFIX=$dir/pfx
cleanup() {
  "${WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wine" "$@"
