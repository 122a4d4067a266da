#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the demo on the built-in
# emulator: a private registry store, the driver registered there, and the
# register shown as a user sees it. Touches none of the user's settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
exec build/default/bin/zelvo demo "$@"
