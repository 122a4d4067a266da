#!/usr/bin/env bash
# The packages as a user installs them: builds them and the wheel, installs
# the packages on this machine (dpkg), and with the build folder renamed, so
# that nothing can come from it, builds a C and a C++ client with
# find_package(Zelvo) and with pkg-config, runs them, zelvo and Python's
# zelvo against the installed emulator through the driver the packages
# registered machine-wide; then purges the packages and runs the wheel in a
# fresh virtual environment. Registry stores, counters and the machine store
# are temporary files. Needs root (dpkg); refuses to run when a zelvo package
# is installed already, so that the machine is left as it was found.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tree=build/default
started=$SECONDS
port=9

step() { echo "== install check: $*"; }
# dpkg, waiting while another one (apt-get on a shared machine) holds its lock.
run_dpkg() {
  local output
  for _ in $(seq 60); do
    if output=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q "lock" <<<"$output" || break
    sleep 2
  done
  echo "$output" >&2
  return 1
}
fail() {
  echo "install check FAILED: $*" >&2
  exit 1
}
# Python's zelvo (interpreter $1) reads the state of the emulator on $port
# through the driver registered for it; $2 labels the line it prints.
python_reads_state() {
  (cd "$work" && "$1" - "$port" "$2" <<'PY'
import sys
import zelvo
drv = zelvo.Dispatch("Addin.Zelvo")
drv.PortNumber = int(sys.argv[1])
drv.DeviceEnabled = True
state = drv.ECRState
assert state.Read() == 0, drv.ResultDescription
print(sys.argv[2] + ": ECRState.Read: 0, operator", state.Operator)
PY
  )
}

step "packages and wheel"
bash scripts/package.sh default
debs=("$root/$tree"/packages/*.deb)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
for name in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q installed; then
    fail "$name is installed already; remove it first"
  fi
done

work=$(mktemp -d /tmp/zelvo-install-check-XXXXXX)
rm -rf "$root/python/build" "$root/python/zelvo.egg-info"
/usr/bin/python3 -m pip wheel -q --no-build-isolation --no-deps -w "$work/wheel" "$root/python" >/dev/null
rm -rf "$root/python/build" "$root/python/zelvo.egg-info"

emulator=""
moved=""
cleanup() {
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null
  run_dpkg --purge "${names[@]}" || true
  [ -n "$moved" ] && mv "$moved" "$root/$tree"
  rm -rf "$work"
}
trap cleanup EXIT

export ZELVO_REGISTRY=$work/user.reg ZELVO_MACHINE_REGISTRY=$work/machine.reg
export ZELVO_COUNTERS=$work/counters.dat XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset PYTHONPATH LD_LIBRARY_PATH

step "dpkg -i ${names[*]}"
run_dpkg -i "${debs[@]}"
grep -q "libZelvoDrv.so.1" "$ZELVO_MACHINE_REGISTRY" || fail "the driver is not registered machine-wide"
[ ! -e "$ZELVO_REGISTRY" ] || fail "installing wrote the user's store"

moved=$root/$tree.install-check
mv "$root/$tree" "$moved"
for name in "${names[@]}"; do
  dpkg -L "$name" | while read -r file; do
    [ -f "$file" ] && readelf -h "$file" >/dev/null 2>&1 || continue
    if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -v '\[\$ORIGIN' | grep -q .; then
      fail "$file has a run path outside \$ORIGIN"
    fi
  done
done

step "emulator on COM$port"
zelvo-emulator --bind-com $port --any-speed --quiet >"$work/emulator.out" 2>&1 &
emulator=$!
for _ in $(seq 100); do
  grep -q "\"COM$port\"" "$ZELVO_REGISTRY" 2>/dev/null && break
  sleep 0.1
done
grep -q "\"COM$port\"" "$ZELVO_REGISTRY" || fail "the emulator did not bind COM$port: $(cat "$work/emulator.out")"

step "clients built with find_package(Zelvo)"
cmake -S "$root/tests/packaging" -B "$work/cmake" -G Ninja >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/state_client_c" $port
"$work/cmake/state_client_cpp" $port

step "clients built with pkg-config zelvo"
# shellcheck disable=SC2046
gcc -std=c11 -o "$work/c_client" "$root/tests/packaging/state_client.c" $(pkg-config --cflags --libs zelvo)
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/cpp_client" "$root/tests/packaging/state_client.cpp" $(pkg-config --cflags --libs zelvo)
"$work/c_client" $port
"$work/cpp_client" $port

step "zelvo --port $port state"
zelvo --port $port state >"$work/state.txt"
grep -q "Номер оператора" "$work/state.txt" || fail "zelvo state: $(cat "$work/state.txt")"

step "python3: import zelvo"
(cd "$work" && /usr/bin/python3 -c 'import zelvo
assert zelvo.__file__.startswith("/usr/lib/python3/dist-packages/"), zelvo.__file__')
python_reads_state /usr/bin/python3 packages

step "dpkg --purge"
run_dpkg --purge "${names[@]}"
! grep -q "libZelvoDrv" "$ZELVO_MACHINE_REGISTRY" || fail "the machine-wide registration outlived the packages"
[ ! -e /usr/lib/libzelvoplatform.so.1 ] || fail "the runtime outlived its package"

step "the wheel in a fresh venv, registered for the user"
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$work"/wheel/*.whl
(cd "$work" && "$work/venv/bin/python" -m zelvo register)
python_reads_state "$work/venv/bin/python" wheel

echo "install check passed in $((SECONDS - started)) s"
