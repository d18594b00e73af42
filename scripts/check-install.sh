#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and builds a small outside
# application against it twice: with find_package(tessal CONFIG) and with
# pkg-config (scripts/check-link-sample.sh). Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:?usage: check-install.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

"$root/scripts/check-link-sample.sh" "$work/prefix"

# Every C++ snippet of the README is built with pkg-config and run, so the
# README stays true: the first prints its log line, the second is a working
# agent that Net-SNMP's tools read, write, extend and find again after a
# restart.
pcdir=$(find "$work/prefix" -name tessal.pc -printf '%h\n' | head -1)
awk -v dir="$work" '/^```cpp$/ {n++; inside=1; next}
  inside && /^```$/ {inside=0; next}
  inside {print > (dir "/readme_" n ".cpp")}' "$root/README.md"
for snippet in "$work"/readme_*.cpp; do
  c++ -std=c++20 "$snippet" -o "${snippet%.cpp}" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs --static tessal)
done
"$root/scripts/check-readme-examples.sh" "$work"
echo "README examples build against the installed package and work"
