#!/usr/bin/env bash
# Fails when a public header under tessal/ is missing from the umbrella
# header tessal/tessal.h, so "one include gives every public class" stays true.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=0
while IFS= read -r header; do
  [ "$header" = "tessal/tessal.h" ] && continue
  if ! grep -q "^#include \"$header\"" tessal/tessal.h; then
    echo "tessal/tessal.h does not include $header" >&2
    missing=1
  fi
done < <(find tessal -name '*.h' | sort)
exit $missing
