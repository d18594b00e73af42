#!/usr/bin/env bash
# Two builds of tessal-agent side by side: both serve the demo table with ROWS rows on
# ephemeral loopback ports, and window-1 GETBULK walks (max-repetitions 50) of LOAD_SECONDS
# each take turns between them, REPEATS times, so that both see the same machine load. Prints
# one line per walk (varbinds/s, p50, the agent's CPU per request from /proc). The agents run
# in a temporary directory and are stopped by their pids.
#
#   bench/walk_ab.sh AGENT_A AGENT_B ROWS [REPEATS]     (REPEATS 1..9, default 3)
# Environment: LOAD_SECONDS per walk (default 2, 1..60); the driver is build/release's.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 3 ] || { echo "usage: bench/walk_ab.sh AGENT_A AGENT_B ROWS [REPEATS]" >&2; exit 2; }
agents=("$1" "$2")
rows=$3
repeats=${4:-3}
seconds=${LOAD_SECONDS:-2}
driver=build/release/bench/load_driver
(( repeats >= 1 && repeats <= 9 )) || { echo "REPEATS must be 1..9" >&2; exit 2; }
(( seconds >= 1 && seconds <= 60 )) || { echo "LOAD_SECONDS must be 1..60" >&2; exit 2; }
for f in "${agents[@]}" "$driver"; do [ -x "$f" ] || { echo "missing $f" >&2; exit 1; }; done

# shellcheck source=bench/wait_for.sh
source bench/wait_for.sh

work=$(mktemp -d)
pids=()
trap stop_started EXIT

ports=()
for k in 0 1; do
  log=$work/agent-$k.log
  "${agents[$k]}" --address 127.0.0.1 --port 0 --config-dir "$work/config-$k" --community public:ro \
    --demo-table "$rows" >"$log" 2>&1 &
  pids+=($!)
  wait_for "$log" "listening on"
  ports+=("$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$log" | head -1)")
done

demo=(--oid 1.3.6.1.4.1.32473.9.1.1 --prefix 1.3.6.1.4.1.32473.9.1.1 --max-reps 50)
ticks_per_second=$(getconf CLK_TCK)
for _ in $(seq "$repeats"); do
  for k in 0 1; do
    before=$(cpu_ticks "${pids[$k]}")
    line=$(timeout $((seconds + 30)) "$driver" --target "127.0.0.1:${ports[$k]}" --mode getbulk --label "agent-$k" \
      --seconds "$seconds" --window 1 --threads 1 "${demo[@]}")
    after=$(cpu_ticks "${pids[$k]}")
    requests=$(sed -n 's/.* requests=\([0-9]*\) .*/\1/p' <<<"$line")
    cpu=$(awk -v d=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" \
      'BEGIN { printf "%.1f", (n > 0 ? d * 1e6 / hz / n : 0) }')
    echo "rows=$rows agent=${agents[$k]} $(grep -o 'varbinds_per_s=[0-9]*' <<<"$line") $(grep -o 'p50_us=[0-9]*' <<<"$line") cpu_us_per_req=$cpu"
  done
done
