#!/bin/sh
# scripts/screenshots.sh [OUTDIR] [BUILDDIR]: pictures of the driver's windows
# against the emulator, drawn offscreen, as PNG files in OUTDIR (default
# ./screenshots), from a screenshot build in BUILDDIR (default
# build/screenshots), configured here with ZELVO_SCREENSHOTS on: only that
# build has zelvo-shoot and a zelvo-test that acts out steps.
#
# Each picture is one line below:
#   shoot FILE HOST STEP...
# HOST is "properties" (the driver's property frame, through ShowProperties)
# or "about" (its About box), run by zelvo-shoot; or "program PATH", a Qt
# program that runs the steps it finds in $ZELVO_SHOOT (untShoot's
# RunFromEnvironment, e.g. the service program). The steps are those of
# tools/shoot/untShoot.h; "grab:FILE" writes FILE into OUTDIR.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
build=${2:-$root/build/screenshots}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_SCREENSHOTS=ON \
  -DBUILD_TESTING=OFF -DZELVO_BENCH=OFF -DZELVO_PYTHON=OFF >/dev/null
cmake --build "$build" --target zelvo-shoot zelvo-test zelvo-regsvr zelvo-emulator ZelvoDrv >/dev/null
build=$(cd "$build" && pwd)
bin=$build/bin
lib=$build/lib

work=$(mktemp -d /tmp/zelvo-screenshots-XXXXXX)
emulator=
cleanup() {
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A private registry store with the driver registered and the emulator as COM1.
export ZELVO_REGISTRY="$work/registry.reg" ZELVO_COUNTERS="$work/counters.dat"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"
"$bin/zelvo-regsvr" -s "$lib/libZelvoDrv.so"

start_emulator() {
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null || true
  "$bin/zelvo-emulator" --bind-com 1 --quiet "$@" >/dev/null &
  emulator=$!
  for _ in $(seq 50); do
    grep -q '"COM1"' "$ZELVO_REGISTRY" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "screenshots: the emulator did not come up" >&2
  exit 1
}

shoot() {
  file=$1 host=$2
  shift 2
  echo "$out/$file"
  ( cd "$out"
    if [ "$host" = program ]; then
      program=$1
      shift
      ZELVO_SHOOT=$(printf '%s\n' "$@") "$program"
    else
      "$bin/zelvo-shoot" "$host" "$@"
    fi )
}

start_emulator
shoot property-page.png properties wait:PropertyFrame click:btnConnect sleep:500 grab:property-page.png close
shoot device-editor.png properties wait:PropertyFrame click:btnDevice wait:TfmDevices grab:device-editor.png close close
shoot about.png about wait:TfmAbout grab:about.png close
# The search in its states: before, its settings, while it runs, and ended
# by "Прервать" once the register at 4800 baud was found.
shoot search.png properties wait:PropertyFrame click:btnSearch wait:TfmSearch grab:search.png \
  click:btnSetup wait:TfmSrDlg grab:search-settings.png close wait:TfmSearch \
  click:btnStart sleep:1200 grab:search-running.png sleep:2000 click:btnStart sleep:500 \
  grab:search-found.png close close
# The register answers at line speed, so the table read is still running.
start_emulator --pace
shoot progress.png properties wait:PropertyFrame click:btnTables wait:TfmProgress sleep:300 grab:progress.png close close
# At full speed again, the descriptions are read in a moment; the editor
# shows table 10 with its values.
start_emulator
shoot tables.png properties wait:PropertyFrame click:btnTables wait:TfmTables \
  select:ListView=10 grab:tables.png click:btnOpen wait:TfmTable click:btnReadAll sleep:1500 \
  wait:TfmTable grab:table.png close close close

# The service program, one page a picture, each filled from the emulator.
# page FILE NAME STEP...: zelvo-test opened on the page NAME.
page() {
  file=$1 name=$2
  shift 2
  echo "$out/$file"
  ( cd "$out" && ZELVO_SHOOT=$(printf '%s\n' "$@") "$bin/zelvo-test" --page "$name" )
}
start_emulator
page test-dump.png "Дамп" wait:TfmMain choose:cbDevice=Энергонезависимая\ память click:btnStart sleep:4000 \
  grab:test-dump.png click:btnView wait:TfmView grab:test-view.png close close
page test-flags.png "Флаги ККМ" wait:TfmMain click:btnStart sleep:300 grab:test-flags.png close
page test-state.png "Состояние ККМ" wait:TfmMain click:btnStart sleep:300 grab:test-state.png close
page test-fm.png "Состояние ФП" wait:TfmMain click:btnStart sleep:300 grab:test-fm.png close
page test-registers.png "Значения регистров" wait:TfmMain choose:cbRegType=Операционные\ регистры \
  click:btnStart sleep:3000 grab:test-registers.png close
page test-date.png "Дополнительно" wait:TfmMain grab:test-date.png close
page test-about.png "Дамп" wait:TfmMain click:btnAbout wait:TfmAbout grab:test-about.png close close
page test-properties.png "Дамп" wait:TfmMain click:btnProperties wait:PropertyFrame grab:test-properties.png close close
# The dump read is still running at line speed: progress and "Прервать".
start_emulator --pace
page test-dump-progress.png "Дамп" wait:TfmMain click:btnStart sleep:1500 grab:test-dump-progress.png \
  click:btnStart sleep:300 close
