#!/usr/bin/env bash
# Installs the Debian packages Tessal needs to build, test and run.
# As root it installs what is missing; otherwise it prints the exact
# `sudo apt-get install` line and fails, so nothing half-works.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          snmp snmpd snmptrapd python3-pysnmp4 smitools libsmi2-dev
          libtomlplusplus-dev
          doxygen debhelper dpkg-dev fakeroot lintian systemd)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # apt's progress is kept in a log and shown only when the install fails.
  log=$(mktemp)
  apt-get update -q >"$log" 2>&1 || true
  if ! apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: installing ${missing[*]} failed" >&2
    exit 1
  fi
  rm -f "$log"
else
  echo "setup: missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
