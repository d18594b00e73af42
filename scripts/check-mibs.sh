#!/usr/bin/env bash
# Checks Tessal's MIB modules in mibs/: each one must be clean under libsmi's
# strictest level (`smilint -l 6` prints nothing) and load into Net-SNMP's
# snmptranslate without a warning, with the project's own base modules in
# mibs/base/ standing in for the SMIv2 ones Debian does not ship.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in smilint snmptranslate; do
  command -v "$tool" >/dev/null || { echo "check-mibs: $tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

failed=0
for module in mibs/TESSAL-*; do
  name=$(basename "$module")
  out=$(SMIPATH=mibs:mibs/base smilint -l 6 "$module" 2>&1 || true)
  if [ -n "$out" ]; then
    echo "check-mibs: smilint -l 6 $name:" >&2
    echo "$out" >&2
    failed=1
  fi
  out=$(snmptranslate -M mibs:mibs/base -m ALL -On "$name::$(awk '$2 == "MODULE-IDENTITY" {print $1; exit}' "$module")" 2>&1 >/dev/null || echo "exit $?")
  if [ -n "$out" ]; then
    echo "check-mibs: snmptranslate cannot load $name:" >&2
    echo "$out" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "check-mibs: $(ls mibs/TESSAL-* | wc -l) modules clean"
exit "$failed"
