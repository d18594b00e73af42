#!/usr/bin/env bash
# Fails when a public header under tessal/ is missing from the umbrella
# header tessal/tessal.h, so "one include gives every public class" stays true.
# With --write, regenerates tessal/tessal.h from the headers git tracks.
set -euo pipefail
cd "$(dirname "$0")/.."
layers="snmp core threads mib agent modules vendor agentx app"

if [ "${1:-}" = "--write" ]; then
  {
    echo "// Tessal: one include gives an application every public class."
    echo "#pragma once"
    for layer in $layers; do
      headers=$(git ls-files "tessal/$layer/*.h" | sort)
      [ -n "$headers" ] || continue
      echo
      for h in $headers; do echo "#include \"$h\""; done
    done
  } > tessal/tessal.h
  exit 0
fi

missing=0
while IFS= read -r header; do
  [ "$header" = "tessal/tessal.h" ] && continue
  if ! grep -q "^#include \"$header\"" tessal/tessal.h; then
    echo "tessal/tessal.h does not include $header (run scripts/check-umbrella.sh --write)" >&2
    missing=1
  fi
done < <(find tessal -name '*.h' | sort)
exit $missing
