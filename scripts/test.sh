#!/usr/bin/env bash
# Builds Tessal and runs every test stage, stopping at the first failure:
#   1. release build (warnings as errors, benchmarks compiled too), an
#      outside application built against the installed package, the user
#      guide's pages against its samples, the API reference (fails on an
#      undocumented public class) and the Debian packages
#   2. unit tests
#   3. interop tests against real peers, and a smoke run of the load table
#   4. unit tests again under ASan + UBSan
#   5. unit tests and the concurrent interop scenario under ThreadSanitizer
#   6. every fuzz target for a short bounded run over its seed corpus
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/setup.sh"

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${TESSAL_FUZZ_SECONDS:-5}
stage() { printf '\n=== %s ===\n' "$*"; }

stage "1/6 release build"
"$root/scripts/check-umbrella.sh"
"$root/scripts/check-mibs.sh"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
"$root/scripts/check-install.sh" build/release
"$root/scripts/check-guide.sh" build/release
"$root/scripts/check-api-docs.sh"
"$root/scripts/check-debian-package.sh"

stage "2/6 unit tests"
ctest --preset release -j "$jobs" -LE interop --timeout 300

stage "3/6 interop tests"
if ctest --preset release -N -L interop | grep -q "Total Tests: [1-9]"; then
  ctest --preset release -L interop --timeout 600
else
  echo "no interop tests yet"
fi
# The side-by-side load table, as a smoke run only: a second per workload and
# peer, no thresholds (figures on a shared machine are compared, never judged).
echo "load smoke run (bench/run_load.sh)"
LOAD_SECONDS=1 LOAD_REPEATS=1 "$root/bench/run_load.sh" build/release
echo "simulated devices smoke run (bench/run_sim_scale.sh)"
SIM_DEVICES="1 100" SIM_SECONDS=1 "$root/bench/run_sim_scale.sh" build/release

stage "4/6 unit tests under ASan+UBSan"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs" -LE interop --timeout 600

stage "5/6 unit tests and concurrent scenarios under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --preset tsan -j "$jobs" -LE interop --timeout 600
if ctest --preset tsan -N -L concurrency | grep -q "Total Tests: [1-9]"; then
  ctest --preset tsan -L concurrency --timeout 900
fi
unset TSAN_OPTIONS

stage "6/6 fuzz smoke runs (${fuzz_seconds}s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in "$root"/fuzz/*.cpp; do
  [ -e "$target" ] || continue
  name=$(basename "$target" .cpp)
  corpus="$root/fuzz/corpus/$name"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "fuzz: $name"
  "$root/build/fuzz/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=0 "$work" "${seeds[@]}" 2>"$work.log" || {
      tail -40 "$work.log"; rm -rf "$work" "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done

stage "all tests passed"
