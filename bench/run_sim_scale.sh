#!/usr/bin/env bash
# Simulated devices at scale: tessal-sim-agent serving 1, 100 and 1000 devices from one
# process (each device its own port on 127.0.0.1, SimMib, data directory and engine id),
# driven by bench/load_driver with the requests spread round-robin over every device's port.
# For each device count: the agent's resident memory (VmRSS from /proc/PID/status) once all
# devices are up (in all and per device, and what each device beyond those of the first count
# adds) and again after the load; start-up time; threads; requests/s of
# SNMPv2c GET sysDescr.0 and of SNMPv2c SET sysContact.0 (the devices are in configuration
# mode, where it is writable), with latency. The agent runs in a temporary directory on
# ephemeral loopback ports and is stopped by its pid.
#
#   bench/run_sim_scale.sh [BUILD_DIR]     (default build/release; needs -DTESSAL_BUILD_BENCH=ON)
# Environment: SIM_DEVICES device counts (default "1 100 1000", each 1..10000), SIM_SECONDS
# per run (default 3, 1..60), SIM_AGENT_THREADS serving threads of the agent (default 4),
# SIM_THREADS driver threads (default 4), SIM_WINDOW requests in flight per driver thread
# (default 16).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
agent_bin=$build/examples/sim-agent/tessal-sim-agent
driver=$build/bench/load_driver
counts=${SIM_DEVICES:-1 100 1000}
seconds=${SIM_SECONDS:-3}
agent_threads=${SIM_AGENT_THREADS:-4}
threads=${SIM_THREADS:-4}
window=${SIM_WINDOW:-16}
(( seconds >= 1 && seconds <= 60 )) || { echo "SIM_SECONDS must be 1..60" >&2; exit 2; }
for n in $counts; do
  (( n >= 1 && n <= 10000 )) || { echo "SIM_DEVICES: each count must be 1..10000" >&2; exit 2; }
done
# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh
require_built "$agent_bin" "$driver"

work=$(mktemp -d)
agent_pid=
# The agent of the current count, if it still runs, then the scratch directory.
cleanup() {
  [ -z "$agent_pid" ] || { kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
thread_count() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
now_ms() { date +%s%3N; }

# drive N MODE [driver options...]: one run against every device; prints the driver's line.
drive() {
  local n=$1 mode=$2
  shift 2
  timeout $((seconds + 30)) "$driver" --target "127.0.0.1:${first_port}" --ports "$ports" --mode "$mode" \
    --label "sim-$n" --seconds "$seconds" --window "$window" --threads "$threads" "$@" || {
    echo "load_driver failed ($mode, $n devices)" >&2
    return 1
  }
}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

printf '%-8s %10s %12s %12s %12s %9s %8s %10s %8s %8s %10s %8s %8s %9s\n' devices "rss KiB" "KiB/device" \
  "KiB/added" "after load" "start ms" threads "get req/s" "p50 us" "p99 us" "set req/s" "p50 us" "p99 us" "lost/err" \
  >"$work/table"
base_n=
base_rss=
for n in $counts; do
  log=$work/sim-$n.log
  started=$(now_ms)
  "$agent_bin" --devices "$n" --port 0 --data-dir "$work/data-$n" --threads "$agent_threads" >"$log" 2>&1 &
  agent_pid=$!
  wait_for "$log" "serving $n devices"
  up_ms=$(( $(now_ms) - started ))
  ports=$(sed -n 's/.*device [0-9]* listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | paste -sd, -)
  first_port=${ports%%,*}
  [ "$(tr ',' '\n' <<<"$ports" | wc -l)" -eq "$n" ] || { echo "expected $n device ports in $log" >&2; exit 1; }
  rss_up=$(rss_kib "$agent_pid")
  # What each device beyond those of the smallest run adds.
  added=-
  if [ -z "$base_n" ]; then
    base_n=$n base_rss=$rss_up
  elif (( n > base_n )); then
    added=$(awk -v r="$rss_up" -v b="$base_rss" -v n="$n" -v m="$base_n" 'BEGIN { printf "%.1f", (r - b) / (n - m) }')
  fi
  agent_threads_now=$(thread_count "$agent_pid")
  get=$(drive "$n" get --oid 1.3.6.1.2.1.1.1.0)
  set=$(drive "$n" set --oid 1.3.6.1.2.1.1.4.0 --community public)
  rss_load=$(rss_kib "$agent_pid")
  kill "$agent_pid"
  wait "$agent_pid" || true
  agent_pid=
  lost="$(( $(field "$get" timeouts) + $(field "$set" timeouts) ))/$(( $(field "$get" errors) + $(field "$set" errors) ))"
  printf '%-8d %10d %12.1f %12s %12d %9d %8d %10d %8d %8d %10d %8d %8d %9s\n' "$n" "$rss_up" \
    "$(awk -v r="$rss_up" -v n="$n" 'BEGIN { print r / n }')" "$added" "$rss_load" "$up_ms" "$agent_threads_now" \
    "$(field "$get" req_per_s)" "$(field "$get" p50_us)" "$(field "$get" p99_us)" \
    "$(field "$set" req_per_s)" "$(field "$set" p50_us)" "$(field "$set" p99_us)" "$lost" >>"$work/table"
done

printf '\n%d s per run, %d agent threads, %d driver threads x %d in flight, requests spread over every device, %s CPUs\n' \
  "$seconds" "$agent_threads" "$threads" "$window" "$(nproc)"
printf 'load average (1, 5, 15 min): %s\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work/table"
