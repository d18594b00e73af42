#!/usr/bin/env bash
# Two builds of tessal-agent at several receive-loop counts (--threads N), taking turns:
# for every round and loop count, each agent is started, driven with SNMPv2c GETs of
# sysDescr.0 and SNMPv3 authPriv (SHA, AES-128) GETs at saturation (8 driver threads x 16 in
# flight, LOAD_SECONDS each), and stopped, so that both see the same machine load. Prints one
# line per run: requests/s, the agent's CPU per request from /proc, context switches per
# request (voluntary + involuntary, from /proc/PID/status) and the load average.
#
#   bench/loops_ab.sh AGENT_A AGENT_B [REPEATS]     (REPEATS 1..9, default 3)
# Environment: LOAD_SECONDS per run (default 3, 1..60), LOOPS (default "1 2 4"); the driver
# is build/release's.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: bench/loops_ab.sh AGENT_A AGENT_B [REPEATS]" >&2; exit 2; }
agents=("$1" "$2")
repeats=${3:-3}
seconds=${LOAD_SECONDS:-3}
loops=${LOOPS:-1 2 4}
driver=build/release/bench/load_driver
(( repeats >= 1 && repeats <= 9 )) || { echo "REPEATS must be 1..9" >&2; exit 2; }
(( seconds >= 1 && seconds <= 60 )) || { echo "LOAD_SECONDS must be 1..60" >&2; exit 2; }

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh
require_built "${agents[@]}" "$driver"

work=$(mktemp -d)
pids=()
trap stop_started EXIT

ticks_per_second=$(getconf CLK_TCK)

# context_switches PID: voluntary + involuntary context switches of all its threads so far.
context_switches() {
  local total=0 n
  for n in $(sed -n 's/^\(non\)\{0,1\}voluntary_ctxt_switches:[[:space:]]*//p' /proc/"$1"/task/*/status); do
    total=$((total + n))
  done
  echo "$total"
}

# run_one AGENT LOOPS MODE [driver options...]: starts the agent, drives it once, stops it.
run_one() {
  local agent=$1 n=$2 mode=$3
  shift 3
  local log=$work/agent.log pid port before_cpu before_cs line after_cpu after_cs requests
  rm -rf "$work/config"
  "$agent" --address 127.0.0.1 --port 0 --config-dir "$work/config" --community public:ro \
    --user "$user:sha:$auth_pass:aes:$priv_pass:ro" --demo-table 1000 --threads "$n" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for "$log" "listening on"
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | head -1)
  before_cpu=$(cpu_ticks "$pid")
  before_cs=$(context_switches "$pid")
  line=$(timeout $((seconds + 30)) "$driver" --target "127.0.0.1:$port" --mode "$mode" --label "$mode" \
    --seconds "$seconds" --window 16 --threads 8 "$@")
  after_cpu=$(cpu_ticks "$pid")
  after_cs=$(context_switches "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  requests=$(sed -n 's/.* requests=\([0-9]*\) .*/\1/p' <<<"$line")
  awk -v a="$agent" -v n="$n" -v m="$mode" -v r="$requests" -v s="$seconds" -v d=$((after_cpu - before_cpu)) \
    -v hz="$ticks_per_second" -v cs=$((after_cs - before_cs)) -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    'BEGIN { printf "agent=%s loops=%d mode=%s req_per_s=%d cpu_us_per_req=%.1f cs_per_req=%.3f load=%s\n",
             a, n, m, r / s, (r > 0 ? d * 1e6 / hz / r : 0), (r > 0 ? cs / r : 0), load }'
}

for _ in $(seq "$repeats"); do
  for n in $loops; do
    for k in 0 1; do
      run_one "${agents[$k]}" "$n" get --community public --oid 1.3.6.1.2.1.1.1.0
      run_one "${agents[$k]}" "$n" v3get --user "$user:sha:$auth_pass:aes:$priv_pass" --oid 1.3.6.1.2.1.1.1.0
    done
  done
done
