#!/usr/bin/env bash
# Resident memory of tessal-agent's demo table: starts the agent on an ephemeral loopback port
# with no demo table and with ROWS rows (4 columns), reads VmRSS from /proc once it listens,
# and prints the growth per cell. The agents run in a temporary directory and are stopped by
# their pids.
#
#   bench/demo_rss.sh [BUILD_DIR] [ROWS]     (defaults build/release, 100000; ROWS 1..2000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rows=${2:-100000}
agent_bin=$build/examples/agent/tessal-agent
[ -x "$agent_bin" ] || { echo "missing $agent_bin" >&2; exit 1; }
(( rows >= 1 && rows <= 2000000 )) || { echo "ROWS must be 1..2000000" >&2; exit 2; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh

# Prints the agent's VmRSS in kB with $1 demo rows.
rss_with_rows() {
  local log=$work/agent-$1.log
  "$agent_bin" --address 127.0.0.1 --port 0 --config-dir "$work/config-$1" --community public:ro \
    --demo-table "$1" >"$log" 2>&1 &
  pid=$!
  wait_for "$log" "listening on"
  awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

empty_kb=$(rss_with_rows 0)
full_kb=$(rss_with_rows "$rows")
awk -v e="$empty_kb" -v f="$full_kb" -v r="$rows" 'BEGIN {
  printf "tessal-agent VmRSS: %d kB without the demo table, %d kB with %d rows: %.1f bytes per cell\n",
         e, f, r, (f - e) * 1024 / (r * 4)
}'
