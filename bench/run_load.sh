#!/usr/bin/env bash
# Load test: tessal-agent (--demo-table 100000) and Net-SNMP's snmpd side by side on
# loopback, driven by bench/load_driver with the same request mix:
#   SNMPv2c GET of sysDescr.0, GETNEXT and GETBULK (max-repetitions 50) walks of mib-2
#   (both agents serve the system and SNMP groups there), SNMPv3 authPriv GET;
# then GETBULK walks of tessal's demo table with 1000 and with 100000 rows.
# Prints one line per run and the tessal/snmpd ratios. Both agents run in a temporary
# directory on ephemeral loopback ports and are stopped by their pids.
#
#   bench/run_load.sh [BUILD_DIR]     (default build/release; needs -DTESSAL_BUILD_BENCH=ON)
# Environment: LOAD_SECONDS (default 5, at most 60 per run), LOAD_WINDOW (default 16),
# LOAD_THREADS (driver threads, default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
agent_bin=$build/examples/agent/tessal-agent
driver=$build/bench/load_driver
seconds=${LOAD_SECONDS:-5}
window=${LOAD_WINDOW:-16}
threads=${LOAD_THREADS:-2}
(( seconds >= 1 && seconds <= 60 )) || { echo "LOAD_SECONDS must be 1..60" >&2; exit 2; }
for f in "$agent_bin" "$driver"; do
  [ -x "$f" ] || { echo "missing $f: build with -DTESSAL_BUILD_BENCH=ON first" >&2; exit 1; }
done
snmpd_bin=$(command -v snmpd || true)
[ -n "$snmpd_bin" ] || snmpd_bin=/usr/sbin/snmpd
[ -x "$snmpd_bin" ] || { echo "snmpd not found: apt-get install -y snmpd" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

user=loaduser
auth_pass=load-auth-pass
priv_pass=load-priv-pass

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh

# Starts tessal-agent with ROWS demo rows; sets tessal_port.
start_tessal() {
  local rows=$1 log=$work/tessal-$1.log
  "$agent_bin" --address 127.0.0.1 --port 0 --config-dir "$work/tessal-$rows" --community public:ro \
    --user "$user:sha:$auth_pass:aes:$priv_pass:ro" --demo-table "$rows" >"$log" 2>&1 &
  tessal_pid=$!
  pids+=("$tessal_pid")
  wait_for "$log" "listening on"
  tessal_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | head -1)
}

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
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

# drive LABEL PORT MODE [driver options...]: one driver run, its line kept in $work/results.
drive() {
  local label=$1 port=$2 mode=$3
  shift 3
  timeout $((seconds + 30)) "$driver" --target "127.0.0.1:$port" --mode "$mode" --label "$label" \
    --seconds "$seconds" --window "$window" --threads "$threads" "$@" | tee -a "$work/results"
}

v3=(--user "$user:sha:$auth_pass:aes:$priv_pass")
mib2=(--oid 1.3.6.1.2.1 --prefix 1.3.6.1.2.1)

start_tessal 100000
start_snmpd
for agent in tessal snmpd; do
  port=$tessal_port
  [ "$agent" = snmpd ] && port=$snmpd_port
  drive "$agent" "$port" get --oid 1.3.6.1.2.1.1.1.0
  drive "$agent" "$port" getnext "${mib2[@]}"
  drive "$agent" "$port" getbulk "${mib2[@]}" --max-reps 50
  drive "$agent" "$port" v3get --oid 1.3.6.1.2.1.1.1.0 "${v3[@]}"
done
demo=(--oid 1.3.6.1.4.1.32473.9.1.1 --prefix 1.3.6.1.4.1.32473.9.1.1 --max-reps 50)
drive tessal-demo100000 "$tessal_port" getbulk "${demo[@]}"
drive tessal-demo100000 "$tessal_port" get --oid 1.3.6.1.4.1.32473.9.1.1.2 --rows 100000
stop_pid "$tessal_pid"
stop_pid "$snmpd_pid"

start_tessal 1000
drive tessal-demo1000 "$tessal_port" getbulk "${demo[@]}"
stop_pid "$tessal_pid"

# Ratios tessal / snmpd per mode, and of the two demo-table walks.
awk '
  { for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    key = f["label"] "/" f["mode"]; rps[key] = f["req_per_s"]; vps[key] = f["varbinds_per_s"] }
  END {
    print ""
    n = split("get getnext getbulk v3get", modes, " ")
    for (i = 1; i <= n; ++i) {
      m = modes[i]
      if (rps["snmpd/" m] > 0 && vps["snmpd/" m] > 0)
        printf "ratio %-8s tessal/snmpd: requests/s %.2f  varbinds/s %.2f\n", m,
               rps["tessal/" m] / rps["snmpd/" m], vps["tessal/" m] / vps["snmpd/" m]
    }
    big = vps["tessal-demo100000/getbulk"]; small = vps["tessal-demo1000/getbulk"]
    if (big > 0 && small > 0)
      printf "demo walk cost per varbind, 100000 rows / 1000 rows: %.2f\n", small / big
  }' "$work/results"
