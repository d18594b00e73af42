#!/usr/bin/env bash
# Builds the example agent and starts it on 127.0.0.1:16161.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"

agent=build/release/examples/agent/tessal-agent
if [ ! -x "$agent" ]; then
  echo "tessal-agent is not built yet: the example agent arrives with the agent layer." >&2
  exit 1
fi
exec "$agent" "$@"
