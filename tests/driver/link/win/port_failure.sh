#!/usr/bin/env bash
# The Win32 serial port's failures under wine, in a wine prefix of its own:
# the Linux emulator on a pseudo-terminal is COM5 of the prefix, and one
# port_client.exe runs the link driver's steps on it while the register's
# line drops instead of a reply, the emulator stops and starts again. Each
# step's outcome is the driver's code with its Russian text, as on Linux.
#   port_failure.sh port_client.exe zelvo-emulator
set -Eeuo pipefail
client=$1 emulator=$2
# shellcheck source=../../../windows/wine_prefix.sh
. "$(cd "$(dirname "$0")" && pwd)/../../../windows/wine_prefix.sh"
export ZELVO_TRACE=stderr
port=5
trap remove_prefix EXIT
new_prefix "$client"

# The emulator's events (the line opened, dropped) go to its log; this
# waits until the emulator has logged count events starting with text.
await_events() {
  local count
  for _ in $(seq 600); do
    count=$(grep -c "\"note\":\"$1" "$dir/emulator.log" 2>/dev/null || true)
    [ "${count:-0}" -ge "$2" ] && return
    sleep 0.1
  done
  fail "the emulator did not log $2 times '$1'"
}

start_com_emulator --log "$dir/emulator.log" --fault drop:n=2,ms=1000 >/dev/null
# The client's trace (ZELVO_TRACE) is shown when a step fails.
coproc CLIENT { exec "$wine" "C:\\zelvo\\$(basename "$client")" $port 2>"$dir/trace.txt"; }
# shellcheck disable=SC2153 # coproc sets it
client_pid=$CLIENT_PID
step() {  # the step, the line it must print
  local got=
  [ -z "$1" ] || echo "$1" >&"${CLIENT[1]}"
  if ! IFS= read -r -t 120 got <&"${CLIENT[0]}"; then
    fail "${1:-opening}: no outcome"
  elif [ "${got%$'\r'}" != "$2" ]; then
    fail "${1:-opening}: '${got%$'\r'}', not '$2'"
  fi
}
step "" "0 Ошибок нет"
step state "0 Ошибок нет"
# The line goes instead of the reply; the retransmission finds the device
# gone, with wine's error for a pseudo-terminal hung up (EIO).
step state "-3 Порт недоступен: Устройство не готово"
await_events "line open" 2
# The next command opens the port again on the line that is back.
step state "0 Ошибок нет"

# The emulator stops: the port sees its device go by itself, and the
# reopen at the next command finds no device (the reason is on the trace).
stop_com_emulator
step lost lost
step state "-3 Порт недоступен"
start_com_emulator --log "$dir/emulator.log" >/dev/null
step state "0 Ошибок нет"

# A setting the device refuses (wine has no 4-bit bytes; Windows' own
# serial driver says "Параметр задан неверно") leaves the port as it was.
step "databits 4" "-3 Порт недоступен: Запрос не поддерживается"
step state "0 Ошибок нет"
step "databits 8" "0 Ошибок нет"
stop_com_emulator

# The end of its input ends the client.
input=${CLIENT[1]}
exec {input}>&-
wait "$client_pid" || fail "port_client ended with an error"
if [ "$failures" -ne 0 ]; then
  echo "--- the client's trace:" >&2
  cat "$dir/trace.txt" >&2
fi
finish "port failures under wine"
