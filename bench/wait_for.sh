# Sourced by the load scripts.

# The SNMPv3 user (SHA, AES-128) the load scripts give their agents and drivers.
user=loaduser
auth_pass=load-auth-pass
priv_pass=load-priv-pass
# wait_for FILE TEXT: waits (at most 60 s) until FILE contains TEXT.
wait_for() {
  for _ in $(seq 600); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

# require_built FILE...: exits unless every FILE exists and is executable.
require_built() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "missing $f: build with -DTESSAL_BUILD_BENCH=ON first" >&2; exit 1; }
  done
}

# cpu_ticks PID: utime + stime of a process, in clock ticks (fields 14 and 15 after the command name).
cpu_ticks() {
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  awk '{ print $12 + $13 }' <<<"$stat"
}

# stop_started: the EXIT trap of a script that keeps the pids of the processes
# it started in `pids` and its files in the directory `work`.
stop_started() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
