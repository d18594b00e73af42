#!/usr/bin/env bash
# Builds the API reference from the public headers (build/docs/html/) and
# fails when a public class has no comment above it, naming file and line.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m unittest discover -s tests/docs -q
rm -rf build/docs
mkdir -p build/docs
doxygen docs/Doxyfile
if [ -s build/docs/warnings.log ]; then
  echo "doxygen warnings (build/docs/warnings.log):"
  cat build/docs/warnings.log
fi
python3 scripts/undocumented-classes.py build/docs/xml
echo "API reference: build/docs/html/index.html"
