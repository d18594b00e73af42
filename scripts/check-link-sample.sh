#!/usr/bin/env bash
# Builds the outside application tests/install/ against a Tessal installed
# under PREFIX and runs it: with find_package(tessal CONFIG) once for each
# library kind installed there (and checks which library the program loads),
# and with pkg-config. Usage: scripts/check-link-sample.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
prefix=$(cd "${1:?usage: check-link-sample.sh PREFIX}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-link-sample: $*" >&2; exit 1; }

config=$(find "$prefix" -name tessalConfig.cmake -printf '%h\n' | head -1)
[ -n "$config" ] || fail "no tessalConfig.cmake under $prefix"
libdir=$(cd "$config/../.." && pwd)

# The libtessal.so a program loads, as a real path; empty when it loads none.
loaded_tessal() {
  ldd "$1" | awk '/libtessal\.so/ {print $3}' | xargs -r realpath
}

kinds=0
for kind in static shared; do
  [ -e "$config/tessal-$kind-targets.cmake" ] || continue
  kinds=$((kinds + 1))
  if [ "$kind" = shared ]; then shared=ON; else shared=OFF; fi
  cmake -S "$root/tests/install" -B "$work/$kind" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DTESSAL_SHARED_LIBS=$shared >/dev/null
  cmake --build "$work/$kind" >/dev/null
  "$work/$kind/app"
  loaded=$(loaded_tessal "$work/$kind/app")
  if [ "$kind" = shared ]; then
    [ "$loaded" = "$(realpath "$libdir/libtessal.so")" ] ||
      fail "the shared build loads '${loaded:-no libtessal.so}', not the one under $libdir"
  else
    [ -z "$loaded" ] || fail "the static build loads $loaded"
  fi
done
[ "$kinds" -gt 0 ] || fail "no tessal-static-targets.cmake or tessal-shared-targets.cmake in $config"

# pkg-config links the shared library when there is one, as -ltessal does.
pcdir=$(find "$prefix" -name tessal.pc -printf '%h\n' | head -1)
[ -n "$pcdir" ] || fail "no tessal.pc under $prefix"
static=--static
[ -e "$libdir/libtessal.so" ] && static=
# shellcheck disable=SC2046  # pkg-config prints several words
c++ -std=c++20 "$root/tests/install/app.cpp" -o "$work/app-pkg-config" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs $static tessal)
LD_LIBRARY_PATH="$libdir" "$work/app-pkg-config"
