#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test of a preset
# (default: "default"; "asan" for the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/install-deps.sh
scripts/build.sh "$preset"
ctest --preset "$preset"
