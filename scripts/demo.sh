#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the demo on the built-in
# emulator: a private registry store, the driver registered there, and the
# register shown as a user sees it. Touches none of the user's settings.
#
#   scripts/demo.sh [ARGS...]       the command-line demo (zelvo demo ARGS)
#   scripts/demo.sh --gui [ARGS...] the service program zelvo-test against the
#                                   emulator (ARGS go to zelvo-test, e.g.
#                                   --page "Состояние ККМ"); needs a display
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --gui && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "demo: no display (DISPLAY or WAYLAND_DISPLAY is not set), so the service program cannot open;" >&2
  echo "demo: run it on a desktop, under xvfb-run, or use scripts/demo.sh without --gui" >&2
  exit 1
fi

scripts/install-deps.sh
scripts/build.sh default
bin=build/default/bin
lib=build/default/lib

if [[ "${1:-}" != --gui ]]; then
  exec "$bin/zelvo" demo "$@"
fi
shift

work=$(mktemp -d /tmp/zelvo-demo-gui-XXXXXX)
emulator=
cleanup() {
  if [[ -n "$emulator" ]]; then kill "$emulator" 2>/dev/null || true; wait "$emulator" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A private registry store with the driver registered and the emulated
# register bound as COM1, the driver's default device.
export ZELVO_REGISTRY="$work/registry.reg" ZELVO_COUNTERS="$work/counters.dat"
"$bin/zelvo-regsvr" -s "$lib/libZelvoDrv.so"
"$bin/zelvo-emulator" --bind-com 1 --quiet >"$work/emulator.out" &
emulator=$!
for _ in $(seq 50); do
  grep -q '"COM1"' "$ZELVO_REGISTRY" 2>/dev/null && break
  sleep 0.1
done
grep -q '"COM1"' "$ZELVO_REGISTRY" || { echo "demo: the emulator did not come up" >&2; exit 1; }
echo "demo: emulated register at address 2 on COM1 ($(head -1 "$work/emulator.out")); starting zelvo-test"
"$bin/zelvo-test" "$@"
