#!/usr/bin/env bash
# The driver as Windows programs use it, under wine in a wine prefix of its
# own: regsvr32 registers ZelvoDrv.dll; the Linux emulator on a
# pseudo-terminal is COM5 of the prefix; a VBScript and a JScript client run
# by wine's cscript and a C client built against the system headers create
# Addin.Zelvo through the system's COM and must print expected.txt; the
# devices are kept in the prefix's registry; regsvr32 /u leaves no key.
#   wine_clients.sh ZelvoDrv.dll c_client.exe zelvo-emulator
set -Eeuo pipefail
dll=$1 client=$2 emulator=$3
here=$(cd "$(dirname "$0")" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
clsid='{BA73D2C6-32F7-45DA-B31F-7146CCFF8A96}'
libid='{99F298F4-BFA1-4F3B-A21E-DE87B6B294E0}'
port=5

dir=$(mktemp -d)
export WINEPREFIX=$dir/pfx WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
emulator_pid=
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# wine's console programs end lines with CR LF.
run() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }

"$wine" wineboot -i >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/zelvo"
cp "$dll" "$client" "$here/zelvo.vbs" "$here/zelvo.js" "$here/devices.vbs" "$WINEPREFIX/drive_c/zelvo/"
exe=$(basename "$client")

run regsvr32 /s 'C:\zelvo\ZelvoDrv.dll' || fail "regsvr32"
classes='HKCU\Software\Classes'
expect_value() {  # key, value name ("" for the default), text
  local found
  if [ -z "$2" ]; then found=$(run reg query "$1" /ve || true); else found=$(run reg query "$1" /v "$2" || true); fi
  grep -qF "$3" <<<"$found" || fail "$1 [$2] is not '$3': $found"
}
expect_value "$classes\\CLSID\\$clsid\\InprocServer32" "" 'C:\zelvo\ZelvoDrv.dll'
expect_value "$classes\\CLSID\\$clsid\\InprocServer32" ThreadingModel Apartment
expect_value "$classes\\CLSID\\$clsid\\ProgID" "" Addin.Zelvo
expect_value "$classes\\CLSID\\$clsid\\VersionIndependentProgID" "" Addin.Zelvo
expect_value "$classes\\CLSID\\$clsid\\TypeLib" "" "$libid"
expect_value "$classes\\Addin.Zelvo\\CLSID" "" "$clsid"
expect_value "$classes\\TypeLib\\$libid\\1.0\\0\\win64" "" 'C:\zelvo\ZelvoDrv.dll'

# Windows reads HKEY_CLASSES_ROOT as the per-user classes over the machine's;
# wine 8 reads the machine's only, so the clients get a copy there.
for key in "CLSID\\$clsid" Addin.Zelvo "TypeLib\\$libid"; do
  run reg copy "$classes\\$key" "HKLM\\Software\\Classes\\$key" /s /f >/dev/null || fail "copy $key"
done

# Each client meets a register of its own in the built-in state (a dump one
# client began is still under way in the register for the next).
for program in "cscript //nologo C:\\zelvo\\zelvo.vbs" "cscript //nologo C:\\zelvo\\zelvo.js" \
               "C:\\zelvo\\$exe"; do
  rm -f "$WINEPREFIX/dosdevices/com$port"
  "$emulator" --link "$WINEPREFIX/dosdevices/com$port" --any-speed --quiet >/dev/null 2>&1 &
  emulator_pid=$!
  for _ in $(seq 100); do [ -e "$WINEPREFIX/dosdevices/com$port" ] && break; sleep 0.1; done
  # shellcheck disable=SC2086
  if ! output=$(run $program $port); then fail "$program ended with an error"; fi
  if ! diff -u "$here/expected.txt" - <<<"$output"; then fail "$program printed other lines"; fi
  kill "$emulator_pid"
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=
done

# The logical devices are read from the system's registry.
devices='HKCU\Software\Kelvora\Zelvo\Zelvo2\Devices'
run reg add "$devices" /v DeviceNumber /t REG_DWORD /d 7 /f >/dev/null
for device in "1 Till 3" "7 Shop $port"; do
  read -r number name device_port <<<"$device"
  key="$devices\\Device$number"
  run reg add "$key" /v DeviceNumber /t REG_DWORD /d "$number" /f >/dev/null
  run reg add "$key" /v DeviceName /t REG_SZ /d "$name" /f >/dev/null
  run reg add "$key" /v PortNumber /t REG_DWORD /d "$device_port" /f >/dev/null
  for value in Fuel:0 Address:2 BaudRate:1 DeviceEnabled:0; do
    run reg add "$key" /v "${value%:*}" /t REG_DWORD /d "${value#*:}" /f >/dev/null
  done
  run reg add "$key" /v MachineName /t REG_SZ /d "" /f >/dev/null
done
found=$(run cscript //nologo 'C:\zelvo\devices.vbs') || fail "devices.vbs ended with an error"
[ "$found" = "devices 2 current 7 Shop port $port" ] || fail "devices read from the registry: $found"

for key in "CLSID\\$clsid" Addin.Zelvo "TypeLib\\$libid"; do
  run reg delete "HKLM\\Software\\Classes\\$key" /f >/dev/null || fail "delete the copy of $key"
done
run regsvr32 /u /s 'C:\zelvo\ZelvoDrv.dll' || fail "regsvr32 /u"
for key in "CLSID\\$clsid" Addin.Zelvo "TypeLib\\$libid"; do
  if run reg query "$classes\\$key" >/dev/null; then fail "$classes\\$key is left after regsvr32 /u"; fi
done

[ "$failures" -eq 0 ] && echo "wine clients: all checks passed"
exit $((failures > 0))
