#!/usr/bin/env bash
# GETs through an AgentX master: Net-SNMP's snmpd (master agentx, its socket in a
# temporary directory, a loopback UDP port) with tessal-agent --agentx-subagent serving
# the demo table under it. bench/load_driver sends SNMPv2c GETs to snmpd, once for an
# object of Tessal's table (snmpd forwards each over AgentX) and once for sysDescr.0,
# which snmpd answers itself; one request in flight, then a window of 16 on 4 threads.
# Both daemons are stopped by their pids.
#
#   bench/run_agentx.sh [BUILD_DIR]     (default build/release; needs -DTESSAL_BUILD_BENCH=ON)
# Environment: LOAD_SECONDS (default 3, at most 60 per run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
agent_bin=$build/examples/agent/tessal-agent
driver=$build/bench/load_driver
seconds=${LOAD_SECONDS:-3}
(( seconds >= 1 && seconds <= 60 )) || { echo "LOAD_SECONDS must be 1..60" >&2; exit 2; }
for f in "$agent_bin" "$driver"; do
  [ -x "$f" ] || { echo "missing $f: build with -DTESSAL_BUILD_BENCH=ON first" >&2; exit 1; }
done
snmpd_bin=$(command -v snmpd || echo /usr/sbin/snmpd)
[ -x "$snmpd_bin" ] || { echo "snmpd not found: apt-get install -y snmpd" >&2; exit 1; }
command -v snmpget >/dev/null || { echo "snmpget not found: apt-get install -y snmp" >&2; exit 1; }

work=$(mktemp -d)
agent_pid=
snmpd_pid=
cleanup() {
  for pid in $agent_pid $snmpd_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/persist"
cat >"$work/snmpd.conf" <<CONF
rocommunity public 127.0.0.1
master agentx
agentXSocket $work/master.sock
agentXPerms 0700 0700
CONF
# snmpd's persistent files go to their own directory: it rewrites snmpd.conf there.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work/persist" \
  MIBS= MIBDIRS="$work" "$snmpd_bin" -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" -r -I -smux \
  "udp:127.0.0.1:$port" &
snmpd_pid=$!
wait_for "$work/snmpd.log" "NET-SNMP version"

"$agent_bin" --address 127.0.0.1 --port 0 --config-dir "$work/cfg" --demo-table 100 \
  --agentx-subagent "$work/master.sock" >"$work/agent.log" 2>&1 &
agent_pid=$!
wait_for "$work/agent.log" "listening on"

tessal_oid=1.3.6.1.4.1.32473.9.1.1.2.1
for _ in $(seq 1 100); do
  if MIBS= snmpget -v2c -c public -On -t 1 -r 0 "127.0.0.1:$port" "$tessal_oid" 2>/dev/null | grep -q row-1; then
    served=1
    break
  fi
  sleep 0.1
done
[ -n "${served:-}" ] || { echo "the demo table never appeared at snmpd" >&2; cat "$work/agent.log" >&2; exit 1; }

for load in "1 1" "16 4"; do
  read -r window threads <<<"$load"
  for target in "subagent $tessal_oid" "snmpd-own 1.3.6.1.2.1.1.1.0"; do
    read -r label oid <<<"$target"
    timeout $((seconds + 30)) "$driver" --target "127.0.0.1:$port" --mode get --community public --oid "$oid" \
      --label "$label/window-$window" --seconds "$seconds" --window "$window" --threads "$threads"
  done
done
