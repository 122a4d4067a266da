#!/usr/bin/env bash
# Network ports of the driver under wine, in a wine prefix of its own. The
# port map value COM5 (HKCU\Software\Kelvora\Zelvo\Ports) names the Linux
# emulator listening on a TCP port of 127.0.0.1 (tcp://), then the emulator
# on a pseudo-terminal behind Debian's ser2net as an RFC 2217 server
# (rfc2217://); the C client must print expected.txt through each. A
# connection the emulator drops instead of a reply fails that command, and
# the next one connects again; a port nobody listens on is refused in the
# driver's own words.
#   wine_network.sh ZelvoDrv.dll c_client.exe zelvo-emulator
set -Eeuo pipefail
dll=$1 client=$2 emulator=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_prefix.sh
. "$here/wine_prefix.sh"
port=5
ser2net=$(PATH=$PATH:/usr/sbin:/sbin command -v ser2net || true)

servers=()  # the emulator and ser2net of the case under way
stop_servers() {
  local pid
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  servers=()
}
cleanup() {
  stop_servers
  remove_prefix
}
trap cleanup EXIT
new_prefix "$dll" "$client" "$here/port_result.js"
exe=$(basename "$client")
register_driver
copy_classes

map_port() {
  run reg add 'HKCU\Software\Kelvora\Zelvo\Ports' /v "COM$port" /t REG_SZ /d "$1" /f >/dev/null ||
    fail "map COM$port to $1"
}
# The emulator with these arguments; the first line it prints (the path of
# its pseudo-terminal, or with --listen its URL) in $line.
start_emulator() {
  "$emulator" --quiet "$@" >"$dir/emulator.out" 2>/dev/null &
  servers+=($!)
  line=
  for _ in $(seq 100); do
    line=$(head -n 1 "$dir/emulator.out")
    [ -n "$line" ] && return
    sleep 0.1
  done
  fail "the emulator printed nothing"
}
listening() { grep -q "^ *[0-9]*: 0100007F:$(printf %04X "$1") 00000000:0000 0A" /proc/net/tcp; }
# A TCP port of 127.0.0.1 that nobody listens on now.
free_port() {
  local candidate
  while true; do
    candidate=$((20000 + RANDOM % 30000))
    listening "$candidate" || break
  done
  echo "$candidate"
}
# ser2net relaying device as an RFC 2217 server on a free port, in $ser2net_port;
# another program may take the port first: a few tries.
start_ser2net() {
  local pid
  for _ in 1 2 3 4 5; do
    ser2net_port=$(free_port)
    cat >"$dir/ser2net.yaml" <<END
connection: &zelvo
  accepter: telnet(rfc2217),tcp,127.0.0.1,$ser2net_port
  connector: serialdev,$1,115200n81,local
END
    "$ser2net" -n -d -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" >>"$dir/ser2net.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      if listening "$ser2net_port"; then
        servers+=("$pid")
        return
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "ser2net did not start: $(cat "$dir/ser2net.log")"
}
# port_result.js's lines with their descriptions decoded.
port_result() {
  local step
  run cscript //nologo 'C:\zelvo\port_result.js' "$@" | while IFS= read -r step; do printf '%b\n' "${step//%/\\x}"; done
}
expect_client() {  # what the port map names
  local output
  if ! output=$(run "C:\\zelvo\\$exe" $port); then fail "the C client over $1 ended with an error"; fi
  diff -u "$here/expected.txt" - <<<"$output" || fail "the C client printed other lines over $1"
}

start_emulator --listen tcp:0
[[ "$line" == tcp://127.0.0.1:* ]] || fail "the emulator listens at '$line'"
map_port "$line"
expect_client "$line"
stop_servers

if [ -z "$ser2net" ]; then
  echo "ser2net is not installed (scripts/install-deps.sh installs it): no RFC 2217 case"
else
  start_emulator --any-speed
  start_ser2net "$line"
  map_port "rfc2217://127.0.0.1:$ser2net_port"
  expect_client "rfc2217://127.0.0.1:$ser2net_port"
  stop_servers
fi

# The second reply does not come: the emulator closes the connection.
start_emulator --listen tcp:0 --fault drop:n=2,ms=300
map_port "$line"
diff -u - <(port_result $port 3) <<END || fail "a dropped connection gave other results"
enabled 0 Ошибок нет
ECRState.Read 0 Ошибок нет
ECRState.Read -3 Порт недоступен: Ошибка ввода/вывода
ECRState.Read 0 Ошибок нет
END
stop_servers

map_port "tcp://127.0.0.1:$(free_port)"
diff -u - <(port_result $port) <<END || fail "a refused connection gave another result"
enabled -3 Порт недоступен: В соединении отказано
END

finish "wine network ports"
