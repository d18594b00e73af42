#!/usr/bin/env bash
# Load test: tessal-agent, Net-SNMP's snmpd and a UDP echo (bench/udp_echo, the floor of one
# request/response over loopback) side by side on loopback, driven by bench/load_driver with
# the same closed loop. Workloads:
#   v2c GET sysDescr.0 at saturation; v2c GETBULK (max-repetitions 50) walking mib-2 (both
#   agents serve the system and SNMP groups there); SNMPv3 authPriv (SHA, AES-128) GET;
#   GET at window 1 (latency); one manager's GETBULK walk of mib-2 at window 1; SNMPv2c SET
#   of sysContact.0 (SETs keep the pool and the lock queue); optionally
#   window-1 GETBULK walks of tessal's demo table at several sizes (LOAD_WALK_ROWS).
# Each repetition runs every workload against every peer one after the other, so the peers
# share the machine's state; the table shows, per workload and peer, the repetition with the
# median requests/s. Agent CPU comes from /proc/PID/stat (utime + stime) around each run;
# client CPU is what the driver process used. Prints one table, the ratios and the load
# average. The agents run in a temporary directory on ephemeral loopback ports and are
# stopped by their pids.
#
#   bench/run_load.sh [BUILD_DIR]     (default build/release; needs -DTESSAL_BUILD_BENCH=ON)
# Environment: LOAD_SECONDS per run (default 2, 1..60), LOAD_REPEATS (default 3, 1..9),
# LOAD_THREADS driver threads at saturation (default 8), LOAD_WINDOW requests in flight per
# driver thread (default 16), LOAD_ROWS demo rows of the agent (default 1000), LOAD_WALK_ROWS
# (demo table sizes to walk, default none, e.g. "1000 100000 1000000").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
agent_bin=$build/examples/agent/tessal-agent
driver=$build/bench/load_driver
echo_bin=$build/bench/udp_echo
seconds=${LOAD_SECONDS:-2}
repeats=${LOAD_REPEATS:-3}
threads=${LOAD_THREADS:-8}
window=${LOAD_WINDOW:-16}
rows=${LOAD_ROWS:-1000}
walk_rows=${LOAD_WALK_ROWS:-}
(( seconds >= 1 && seconds <= 60 )) || { echo "LOAD_SECONDS must be 1..60" >&2; exit 2; }
(( repeats >= 1 && repeats <= 9 )) || { echo "LOAD_REPEATS must be 1..9" >&2; exit 2; }
for f in "$agent_bin" "$driver" "$echo_bin"; do
  [ -x "$f" ] || { echo "missing $f: build with -DTESSAL_BUILD_BENCH=ON first" >&2; exit 1; }
done
snmpd_bin=$(command -v snmpd || true)
[ -n "$snmpd_bin" ] || snmpd_bin=/usr/sbin/snmpd
[ -x "$snmpd_bin" ] || { echo "snmpd not found: apt-get install -y snmpd" >&2; exit 1; }

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh

work=$(mktemp -d)
pids=()
trap stop_started EXIT

ticks_per_second=$(getconf CLK_TCK)

# Starts tessal-agent with $1 demo rows; sets tessal_pid and tessal_port.
start_tessal() {
  local demo_rows=$1 log=$work/tessal-$1.log
  "$agent_bin" --address 127.0.0.1 --port 0 --config-dir "$work/tessal-$demo_rows" --community public:ro --community private:rw \
    --user "$user:sha:$auth_pass:aes:$priv_pass:ro" --demo-table "$demo_rows" >"$log" 2>&1 &
  tessal_pid=$!
  pids+=("$tessal_pid")
  wait_for "$log" "listening on"
  tessal_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | head -1)
}

# snmpd with the same community and user, serving the same standard groups.
start_snmpd() {
  local port
  port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/snmpd/persist"
  cat >"$work/snmpd/snmpd.conf" <<EOF
agentAddress udp:127.0.0.1:$port
view bench included .1.3.6.1.2.1.1
view bench included .1.3.6.1.2.1.11
view bench included .1.3.6.1.6.3
rocommunity public 127.0.0.1 -V bench
rwcommunity private 127.0.0.1 -V bench
createUser $user SHA "$auth_pass" AES "$priv_pass"
rouser $user priv -V bench
EOF
  SNMP_PERSISTENT_DIR=$work/snmpd/persist MIBS= "$snmpd_bin" -f -C -c "$work/snmpd/snmpd.conf" \
    -Lf "$work/snmpd/snmpd.log" -r -I -smux >/dev/null 2>&1 &
  snmpd_pid=$!
  pids+=("$snmpd_pid")
  wait_for "$work/snmpd/snmpd.log" "NET-SNMP version"
  snmpd_port=$port
}

start_echo() {
  "$echo_bin" --address 127.0.0.1 --seconds 3600 >"$work/echo.log" 2>&1 &
  echo_pid=$!
  pids+=("$echo_pid")
  wait_for "$work/echo.log" "listening on"
  echo_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/echo.log" | head -1)
}

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

v3=(--user "$user:sha:$auth_pass:aes:$priv_pass")
mib2=(--oid 1.3.6.1.2.1 --prefix 1.3.6.1.2.1)
sysdescr=(--oid 1.3.6.1.2.1.1.1.0)

# drive WORKLOAD PEER PID PORT DRIVER-THREADS WINDOW MODE [driver options...]: one run, its
# driver line and the peer's CPU ticks kept in $work/results.
drive() {
  local workload=$1 peer=$2 pid=$3 port=$4 t=$5 w=$6 mode=$7
  shift 7
  local before after line
  before=$(cpu_ticks "$pid")
  line=$(timeout $((seconds + 30)) "$driver" --target "127.0.0.1:$port" --mode "$mode" --label "$peer" \
    --seconds "$seconds" --window "$w" --threads "$t" "$@") || {
    echo "load_driver failed against $peer ($workload)" >&2
    return 1
  }
  after=$(cpu_ticks "$pid")
  echo "workload=$workload peer=$peer $line agent_cpu_s=$(awk -v d=$((after - before)) -v hz="$ticks_per_second" \
    'BEGIN { printf "%.2f", d / hz }')" >>"$work/results"
}

# Every peer, one workload after the other, for one repetition.
run_round() {
  local p
  for p in tessal snmpd echo; do
    local pid_var=${p}_pid port_var=${p}_port
    local pid=${!pid_var} port=${!port_var} as_echo=()
    [ "$p" = echo ] && as_echo=(--echo 1)
    drive get-saturation "$p" "$pid" "$port" "$threads" "$window" get "${sysdescr[@]}" "${as_echo[@]}"
    drive get-window1 "$p" "$pid" "$port" 1 1 get "${sysdescr[@]}" "${as_echo[@]}"
    [ "$p" = echo ] && continue
    drive getbulk-saturation "$p" "$pid" "$port" "$threads" "$window" getbulk "${mib2[@]}" --max-reps 50
    drive v3get-saturation "$p" "$pid" "$port" "$threads" "$window" v3get "${sysdescr[@]}" "${v3[@]}"
    drive getbulk-walk-window1 "$p" "$pid" "$port" 1 1 getbulk "${mib2[@]}" --max-reps 50
    drive set-saturation "$p" "$pid" "$port" "$threads" "$window" set --oid 1.3.6.1.2.1.1.4.0 --community private
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_tessal "$rows"
start_snmpd
start_echo
for _ in $(seq "$repeats"); do run_round; done
stop_pid "$tessal_pid"

demo=(--oid 1.3.6.1.4.1.32473.9.1.1 --prefix 1.3.6.1.4.1.32473.9.1.1 --max-reps 50)
for n in $walk_rows; do
  start_tessal "$n"
  for _ in $(seq "$repeats"); do
    drive "demo-walk-window1-$n-rows" tessal "$tessal_pid" "$tessal_port" 1 1 getbulk "${demo[@]}"
  done
  stop_pid "$tessal_pid"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf '\n%d x %d s per workload and peer, %d driver threads x %d in flight at saturation, %s CPUs\n' \
  "$repeats" "$seconds" "$threads" "$window" "$(nproc)"
printf 'load average (1, 5, 15 min): %s before, %s after\n\n' "$load_before" "$load_after"
awk '
  function field(line, key,    n, i, kv, parts) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; ++i) { split(parts[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
  }
  {
    key = field($0, "workload") "/" field($0, "peer")
    if (!(key in count)) { order[++keys] = key }
    runs[key, ++count[key]] = $0
  }
  END {
    printf "%-30s %-7s %10s %12s %10s %8s %8s %8s %8s %8s\n", "workload", "peer", "req/s", "varbinds/s",
           "cpu us/req", "agent %", "client %", "p50 us", "p99 us", "lost/err"
    for (k = 1; k <= keys; ++k) {
      key = order[k]; n = count[key]
      # The repetition with the median requests/s.
      for (i = 1; i <= n; ++i) idx[i] = i
      for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && field(runs[key, idx[j - 1]], "req_per_s") + 0 > field(runs[key, idx[j]], "req_per_s") + 0; --j) {
          t = idx[j]; idx[j] = idx[j - 1]; idx[j - 1] = t
        }
      line = runs[key, idx[int((n + 1) / 2)]]
      split(key, wp, "/")
      secs = field(line, "seconds"); reqs = field(line, "requests"); cpu = field(line, "agent_cpu_s")
      rps[key] = field(line, "req_per_s"); vps[key] = field(line, "varbinds_per_s")
      per[key] = reqs > 0 ? cpu * 1e6 / reqs : 0; p50[key] = field(line, "p50_us")
      printf "%-30s %-7s %10d %12d %10.1f %8.0f %8.0f %8d %8d %8s\n", wp[1], wp[2], rps[key], vps[key], per[key],
             100 * cpu / secs, 100 * field(line, "client_cpu_s") / secs, p50[key], field(line, "p99_us"),
             field(line, "timeouts") "/" field(line, "errors")
      workloads[wp[1]] = 1
    }
    print ""
    for (k = 1; k <= keys; ++k) {
      split(order[k], wp, "/"); w = wp[1]
      if (wp[2] != "tessal" || !((w "/snmpd") in rps) || rps[w "/snmpd"] == 0) continue
      t = w "/tessal"; s = w "/snmpd"; e = w "/echo"
      vr = vps[s] > 0 ? vps[t] / vps[s] : 0
      cr = per[s] > 0 ? per[t] / per[s] : 0
      lr = p50[s] > 0 ? p50[t] / p50[s] : 0
      printf "%-30s tessal/snmpd: req/s %.2fx  varbinds/s %.2fx  cpu/req %.2fx  p50 %.2fx", w, rps[t] / rps[s], vr, cr, lr
      if ((e in rps) && rps[e] > 0) printf "  (echo: req/s tessal/echo %.2fx, p50 %d us)", rps[t] / rps[e], p50[e]
      printf "\n"
    }
  }' "$work/results"
