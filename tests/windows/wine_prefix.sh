# What the wine tests share, sourced by each: a wine prefix of the test's
# own in a temporary folder ($dir), made by new_prefix and removed by
# remove_prefix; `run` for a Windows program; `fail`, which counts for
# `finish`; and the driver registered in the prefix.
#   . wine_prefix.sh; trap remove_prefix EXIT
#   new_prefix ZelvoDrv.dll FILE...; register_driver; copy_classes
#   start_com_emulator OPTION...; stop_com_emulator
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-/usr/lib/wine/wineserver}
clsid='{BA73D2C6-32F7-45DA-B31F-7146CCFF8A96}'
libid='{99F298F4-BFA1-4F3B-A21E-DE87B6B294E0}'
port_clsid='{3EC6974D-93A0-452E-BE18-BFBC54F078EA}'
# IEvents and IPortSettings: what the petrol-mode client is called through
# across apartments.
interfaces=('{9CC94FBE-96C4-482C-8B37-B2449A40D5B6}' '{A1B73A6F-0B71-4764-AABA-FC54E91363C1}')
classes='HKCU\Software\Classes'
classes_keys=("CLSID\\$clsid" "CLSID\\$port_clsid" Addin.Zelvo Addin.Port "TypeLib\\$libid")
for iid in "${interfaces[@]}"; do classes_keys+=("Interface\\$iid"); done

trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# wine's console programs end lines with CR LF.
run() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }

dir=$(mktemp -d)
export WINEPREFIX=$dir/pfx WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The prefix, with the files in C:\zelvo.
new_prefix() {
  "$wine" wineboot -i >/dev/null 2>&1
  mkdir -p "$WINEPREFIX/drive_c/zelvo"
  cp "$@" "$WINEPREFIX/drive_c/zelvo/"
}
# The Linux emulator ($emulator) on a pseudo-terminal as COM$port of the
# prefix, with further options; its output where the caller sends it.
com_emulator_pid=
start_com_emulator() {
  local link=$WINEPREFIX/dosdevices/com$port
  rm -f "$link"
  "$emulator" --link "$link" --any-speed "$@" 2>/dev/null &
  com_emulator_pid=$!
  for _ in $(seq 300); do [ -e "$link" ] && break; sleep 0.1; done
}
stop_com_emulator() {
  kill "$com_emulator_pid" 2>/dev/null || true
  wait "$com_emulator_pid" 2>/dev/null || true
  com_emulator_pid=
  rm -f "$WINEPREFIX/dosdevices/com$port"
}
# Ends the emulator, the prefix's wine server and removes the folder; for
# the EXIT trap.
remove_prefix() {
  [ -z "$com_emulator_pid" ] || kill "$com_emulator_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$dir"
}
register_driver() { run regsvr32 /s 'C:\zelvo\ZelvoDrv.dll' || fail "regsvr32"; }
# Windows reads HKEY_CLASSES_ROOT as the per-user classes over the machine's;
# wine 8 reads the machine's only, so the clients get a copy there.
copy_classes() {
  local key
  for key in "${classes_keys[@]}"; do
    run reg copy "$classes\\$key" "HKLM\\Software\\Classes\\$key" /s /f >/dev/null || fail "copy $key"
  done
}
finish() {
  [ "$failures" -eq 0 ] && echo "$1: all checks passed"
  exit $((failures > 0))
}
