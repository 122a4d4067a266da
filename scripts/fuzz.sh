#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds,
# from a fresh working corpus in build/fuzz/corpus/<target> and the target's
# committed seeds in fuzz/seeds/<target>, which stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
scripts/install-deps.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVO_FUZZ=ON -DZELVO_BENCH=OFF >/dev/null
targets=$(cmake --build build/fuzz --target help | sed -n 's/^\(fuzz_[a-z_0-9]*\):.*/\1/p')
if [ -z "$targets" ]; then
  echo "no fuzz targets"
  exit 0
fi
cmake --build build/fuzz --target $targets
for t in $targets; do
  corpus=build/fuzz/corpus/$t
  rm -rf "$corpus"
  mkdir -p "$corpus"
  seeds=fuzz/seeds/$t
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $t for ${seconds}s"
  build/fuzz/bin/$t -max_total_time="$seconds" -print_final_stats=1 "${dirs[@]}" 2>&1 | tail -n 12
done
