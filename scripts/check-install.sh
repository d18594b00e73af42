#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and builds a small outside
# application against it twice: with find_package(tessal CONFIG) and with
# pkg-config. Usage: scripts/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:?usage: check-install.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$root/tests/install" -B "$work/app-cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/app-cmake" >/dev/null
"$work/app-cmake/app"

# The README's first C++ snippet (the minimal application), built with pkg-config, so the README
# stays true.
awk '/^```cpp$/ {inside=1; next} inside && /^```$/ {exit} inside {print}' \
  "$root/README.md" > "$work/readme_app.cpp"
pcdir=$(find "$work/prefix" -name tessal.pc -printf '%h\n' | head -1)
c++ -std=c++20 "$work/readme_app.cpp" -o "$work/app-pc" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs --static tessal)
"$work/app-pc" >/dev/null
echo "README example builds and runs against the installed package"
