#!/usr/bin/env bash
# SET load: tessal-agent in each save mode (--save-mode write-through, periodic:1000,
# at-stop), driven by bench/load_driver with SNMPv2c SETs of sysContact.0 (a persistent
# scalar: write-through rewrites the system group's file for each save). One manager
# with one request in flight gives the latency of a lone SET; a window of 16 shows how
# concurrent SETs share saves. The config directory is a temporary directory on the file
# system of $TMPDIR (what fsync costs depends on it); the agent runs on an ephemeral
# loopback port and is stopped by its pid.
#
#   bench/run_set_load.sh [BUILD_DIR]     (default build/release; needs -DTESSAL_BUILD_BENCH=ON)
# Environment: LOAD_SECONDS (default 5, at most 60 per run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
agent_bin=$build/examples/agent/tessal-agent
driver=$build/bench/load_driver
seconds=${LOAD_SECONDS:-5}
(( seconds >= 1 && seconds <= 60 )) || { echo "LOAD_SECONDS must be 1..60" >&2; exit 2; }
for f in "$agent_bin" "$driver"; do
  [ -x "$f" ] || { echo "missing $f: build with -DTESSAL_BUILD_BENCH=ON first" >&2; exit 1; }
done

work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh

for mode in write-through periodic:1000 at-stop; do
  log=$work/agent-${mode%%:*}.log
  "$agent_bin" --address 127.0.0.1 --port 0 --config-dir "$work/cfg-${mode%%:*}" --community private:rw \
    --save-mode "$mode" >"$log" 2>&1 &
  agent_pid=$!
  wait_for "$log" "listening on"
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | head -1)
  for window in 1 16; do
    timeout $((seconds + 30)) "$driver" --target "127.0.0.1:$port" --mode set --community private \
      --oid 1.3.6.1.2.1.1.4.0 --label "save-$mode/window-$window" --seconds "$seconds" --window "$window" \
      --threads 1
  done
  kill "$agent_pid"
  wait "$agent_pid" || { echo "tessal-agent --save-mode $mode did not stop cleanly" >&2; cat "$log" >&2; exit 1; }
  agent_pid=
done
