#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test of a preset
# (default: "default"; "asan" for the address sanitizer build of everything;
# "tsan" for the thread sanitizer build of the threaded parts only: link,
# requests, automation, search, tables and platform; "windows" for the
# cross build with mingw-w64, whose tests run under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

# ThreadSanitizer's runtime wants its fixed shadow layout, which the address
# space randomisation of recent kernels can break ("unexpected memory
# mapping"); its programs run (also while the build lists their tests) with
# the randomisation off, or with the entropy lowered where that is not
# possible.
sanitized() {
  if [ "$preset" != tsan ]; then
    "$@"
  elif setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    local bits
    bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
    if [ "$bits" -gt 28 ]; then
      { echo 28 >/proc/sys/vm/mmap_rnd_bits; } 2>/dev/null ||
        echo "vm.mmap_rnd_bits is $bits and cannot be lowered: ThreadSanitizer may not start" >&2
    fi
    "$@"
  fi
}

scripts/install-deps.sh "$preset"
if [ "$preset" = windows ]; then
  # The register the Windows clients talk to under wine is the Linux emulator.
  cmake --preset default >/dev/null
  cmake --build --preset default --target zelvo-emulator
fi
sanitized scripts/build.sh "$preset"
sanitized ctest --preset "$preset"
