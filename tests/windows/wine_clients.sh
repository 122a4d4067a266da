#!/usr/bin/env bash
# The driver as Windows programs use it, under wine in a wine prefix of its
# own: regsvr32 registers ZelvoDrv.dll; the Linux emulator on a
# pseudo-terminal is COM5 of the prefix; a VBScript and a JScript client run
# by wine's cscript, a C client built against the system headers and a C++
# client early-bound through the driver's own declaration create Addin.Zelvo
# through the system's COM and must print expected.txt; a C
# petrol-mode client in a single-threaded apartment gets the register's
# request in that apartment and answers it; the devices are kept in the
# prefix's registry; a C client works with the object as the 1C host does,
# through its add-in interfaces; the command-line client zelvo.exe reads
# and writes the register and says what fails in the words it uses on
# Linux; the DLL's version resource carries the project's version;
# regsvr32 /u leaves no key.
#   wine_clients.sh ZelvoDrv.dll c_client.exe cpp_client.exe events_client.exe addin_client.exe \
#                   zelvo.exe zelvo-emulator version
set -Eeuo pipefail
dll=$1 client=$2 cpp_client=$3 events_client=$4 addin_client=$5 zelvo_exe=$6 emulator=$7 version=$8
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_prefix.sh
. "$here/wine_prefix.sh"
port=5

# wine makes the programs' wide command lines from the arguments in the
# locale's encoding.
export LC_ALL=C.UTF-8
trap remove_prefix EXIT
new_prefix "$dll" "$client" "$cpp_client" "$events_client" "$addin_client" "$zelvo_exe" \
  "$here/zelvo.vbs" "$here/zelvo.js" "$here/devices.vbs" "$here/version.js"
exe=$(basename "$client")

found=$(run cscript //nologo 'C:\zelvo\version.js') || fail "version.js ended with an error"
[ "$found" = "$version" ] || fail "the DLL's file version is '$found', not '$version'"

register_driver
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
expect_value "$classes\\Addin.Port\\CLSID" "" "$port_clsid"
expect_value "$classes\\TypeLib\\$libid\\1.0\\0\\win64" "" 'C:\zelvo\ZelvoDrv.dll'
expect_value "$classes\\CLSID\\$port_clsid\\InprocServer32" ThreadingModel Free
for iid in "${interfaces[@]}"; do
  expect_value "$classes\\Interface\\$iid\\ProxyStubClsid32" "" '{00020424-0000-0000-C000-000000000046}'
  expect_value "$classes\\Interface\\$iid\\TypeLib" "" "$libid"
done
copy_classes

# Each client meets a register of its own in the built-in state (a dump one
# client began is still under way in the register for the next).
for program in "cscript //nologo C:\\zelvo\\zelvo.vbs" "cscript //nologo C:\\zelvo\\zelvo.js" \
               "C:\\zelvo\\$exe" "C:\\zelvo\\$(basename "$cpp_client")"; do
  start_com_emulator --quiet >/dev/null
  # shellcheck disable=SC2086
  if ! output=$(run $program $port); then fail "$program ended with an error"; fi
  if ! diff -u "$here/expected.txt" - <<<"$output"; then fail "$program printed other lines"; fi
  stop_com_emulator
done

# zelvo.exe as a shell runs it: its stdout in $out, its stderr in $err,
# its exit status in $status; no console, so both are UTF-8 text.
zelvo() {
  status=0
  out=$("$wine" "C:\\zelvo\\$(basename "$zelvo_exe")" "$@" </dev/null 2>"$dir/err" | tr -d '\r') || status=$?
  err=$(tr -d '\r' <"$dir/err")
}
expect_zelvo() {  # status, stdout, stderr, arguments...
  local want_status=$1 want_out=$2 want_err=$3
  shift 3
  zelvo "$@"
  [ "$status" = "$want_status" ] || fail "zelvo $* ended with $status, not $want_status: $err"
  diff -u <(echo "$want_out") <(echo "$out") || fail "zelvo $* printed other lines"
  diff -u <(echo "$want_err") <(echo "$err") || fail "zelvo $* said other things on stderr"
}

# The register's state with the clock set (the seconds run on), a text
# from the command line written to a table and read back, and a dump range
# in its file; then the port without its register.
start_com_emulator --quiet >/dev/null
expect_zelvo 0 "Дата ККМ : 03.04.2026" "" --port $port date 03.04.2026
expect_zelvo 0 "Время ККМ : 12:00:00" "" --port $port time 12:00
zelvo --port $port state
[ "$status" = 0 ] || fail "zelvo state ended with $status: $err"
diff -u - <(sed 's/^\(Время ККМ       : 12:0\)[0-9]:[0-5][0-9]$/\1M:SS/' <<<"$out") <<END || fail "zelvo state printed other lines"
Номер оператора : 1
Версия ПО ККМ   : 2.1
Сборка ПО ККМ   : 3455
Дата ПО ККМ     : 12.05.2008
Номер документа : 1
Флаги ККМ       : 3
Режим ККМ       : режим регистрации
Подрежим ККМ    : 0
Порт ККМ        : 0
Дата ККМ        : 03.04.2026
Время ККМ       : 12:0M:SS
END
cashier="Таблица       : 2
Ряд           : 1
Поле          : 2
Название поля : Имя
Тип поля      : текст
Значение      : Кассир Пётр"
expect_zelvo 0 "$cashier" "" --port $port set 2 1 2 "Кассир Пётр"
expect_zelvo 0 "$cashier" "" --port $port get 2 1 2
# A table's descriptions are cached in the system's registry under the
# firmware's version and build.
zelvo --port $port table 2
[ "$status" = 0 ] || fail "zelvo table ended with $status: $err"
found=$(run reg query 'HKCU\Software\Kelvora\Zelvo\Zelvo2\TableDefs' /s || true)
grep -qF 'TableDefs\2.13455\' <<<"$found" || fail "no table descriptions cached in the registry: $found"
expect_zelvo 0 "Устройство     : Часы
Всего блоков   : 2
Начальный блок : 1
Конечный блок  : 1
Записано байт  : 32
Файл           : C:\zelvo\clock.dmp" "" --port $port dump clock --from 1 --to 1 -o 'C:\zelvo\clock.dmp'
# Block 1 of the emulator's clock dump.
[ "$(od -An -tx1 -v "$WINEPREFIX/drive_c/zelvo/clock.dmp" | tr -d ' \n')" = \
  d25058231dad57304e14817a79441ecda13f7b9b52a3d52d9dcf9f56ee0f01d5 ] || fail "the dump file holds other bytes"
stop_com_emulator
expect_zelvo 1 "" "(-3) Порт недоступен" --port $port state
# The demo needs the emulator, which Windows cannot run: it says so.
expect_zelvo 2 "" "zelvo: the demo is not available on Windows: its emulated register needs a pseudo-terminal \
(the other commands work with a register on a COM port)
usage: zelvo demo [--dir DIR]" demo

# Petrol mode: the register repeats its request until the client listens;
# the client's answer is what the emulator decodes from the reply.
echo '{"kind": "RCode", "Quantity": 1000, "Code": 17, "RegSign": 1, "repeat": 60}' >"$dir/petrol.json"
start_com_emulator --quiet --script "$dir/petrol.json" --exit >"$dir/petrol.out"
if ! output=$(run "C:\\zelvo\\$(basename "$events_client")" $port); then fail "the petrol-mode client ended with an error"; fi
[ "$output" = "RCode thread main apartment single address 2 sign 1 code 17 quantity 1000" ] ||
  fail "the request reached the sink as: $output"
stop_com_emulator
grep -q 'RCode result 0x00 .*"Price":4250.*"WareName":"Petrol 95"' "$dir/petrol.out" ||
  fail "the register got another answer: $(cat "$dir/petrol.out")"
# zelvo.exe listen answers the same request from its answers file.
echo '{"wares": [{"code": 17, "name": "Бензин АИ-95", "price": 4600, "department": 1, "taxes": [1, 0, 0, 0]}]}' \
  >"$WINEPREFIX/drive_c/zelvo/answers.json"
start_com_emulator --quiet --script "$dir/petrol.json" --exit >"$dir/petrol.out"
expect_zelvo 0 "RCode: Addr=2 RegType=0 RegSign=1 Quantity=1000 Code=17 Operator=1 Commit=true Rollback=false -> \
Result=0 WareName=Бензин АИ-95 Price=4600 Department=1 Taxes=[1,0,0,0]" "listening on COM$port; Ctrl+C ends" \
  --port $port listen --answers 'C:\zelvo\answers.json' --count 1 --timeout 60
stop_com_emulator
grep -q 'RCode result 0x00 .*"Price":4600.*"WareName":"Бензин АИ-95"' "$dir/petrol.out" ||
  fail "the register got another answer from zelvo listen: $(cat "$dir/petrol.out")"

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

start_com_emulator --quiet >/dev/null
if ! found=$(run "C:\\zelvo\\$(basename "$addin_client")" $port); then fail "the add-in client ended with an error"; fi
stop_com_emulator
diff -u - <(echo "$found") <<END || fail "the add-in client printed other lines"
info 1000
extension Zelvo88 props 13 methods 3
enabled 0 port $port
AddDevice 0 devices 1
END

for key in "${classes_keys[@]}"; do
  run reg delete "HKLM\\Software\\Classes\\$key" /f >/dev/null || fail "delete the copy of $key"
done
run regsvr32 /u /s 'C:\zelvo\ZelvoDrv.dll' || fail "regsvr32 /u"
for key in "${classes_keys[@]}"; do
  if run reg query "$classes\\$key" >/dev/null; then fail "$classes\\$key is left after regsvr32 /u"; fi
done
expect_zelvo 1 "" "(-2147221005) class \"Addin.Zelvo\" is not registered (Invalid class string); \
register the driver with regsvr32 ZelvoDrv.dll" info

finish "wine clients"
