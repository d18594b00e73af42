#!/usr/bin/env bash
# Runs the README's example programs (built by check-install.sh into DIR as
# readme_1, readme_2, readme_3) and drives both agent examples (the facade
# and the same agent wired by hand) with Net-SNMP's tools: GET, SET of the
# scalar, createAndGo of a row, stop, restart, data kept.
# Usage: scripts/check-readme-examples.sh DIR
set -euo pipefail
dir=${1:?usage: check-readme-examples.sh DIR}
fail() { echo "README example: $*" >&2; [ -f "$dir/agent.log" ] && cat "$dir/agent.log" >&2; exit 1; }

"$dir/readme_1" >"$dir/readme_1.out" 2>"$dir/readme_1.err" || fail "example 1 exited non-zero"
grep -q "encoded response PDU" "$dir/readme_1.err" || fail "example 1 wrote no log line"
grep -q "Tessal SNMP agent" "$dir/readme_1.out" || fail "example 1 printed no binding"

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
agent=127.0.0.1:$port
scalar=1.3.6.1.4.1.32473.10.1.0
row7=1.3.6.1.4.1.32473.10.2.1.4.7
snmp() { local tool=$1; shift; "$tool" -v2c -c public -t 1 -r 2 -Oqv "$agent" "$@"; }
pid=
program=
start_agent() {
  (cd "$dir" && exec "./$program" "$port" >>agent.log 2>&1) &
  pid=$!
  for _ in $(seq 50); do
    snmp snmpget "$scalar" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$program on $agent does not answer"
}
stop_agent() {
  kill -TERM "$pid"
  wait "$pid" || fail "$program exited non-zero after SIGTERM"
}
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null || true' EXIT

for program in readme_2 readme_3; do
  rm -rf "$dir/hello-data"
  start_agent
  [ "$(snmp snmpget "$scalar")" = '"hello"' ] || fail "$program: scalar does not read \"hello\""
  snmp snmpset "$scalar" s changed >/dev/null || fail "$program: SET of the scalar failed"
  snmp snmpset "$row7" i 4 >/dev/null || fail "$program: createAndGo of row 7 failed"
  [ "$(snmp snmpget "$row7")" = 1 ] || fail "$program: row 7 is not active"
  stop_agent

  start_agent
  [ "$(snmp snmpget "$scalar")" = '"changed"' ] || fail "$program: the scalar's SET was lost in the restart"
  [ "$(snmp snmpget "$row7")" = 1 ] || fail "$program: row 7 was lost in the restart"
  stop_agent
  pid=
done
