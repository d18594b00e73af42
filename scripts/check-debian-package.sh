#!/usr/bin/env bash
# Builds the Debian packages (debian/) from a copy of the tree, then checks
# them without touching this system: their contents and control files,
# lintian (errors fail, warnings are shown), the systemd unit, an outside
# application linked against libtessal-dev as extracted into a throw-away
# root, and the packaged tessal-agent started with the shipped configuration
# file.
# Jobs: TESSAL_JOBS (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TESSAL_JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-debian-package: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project_version=$(sed -n 's/^project(tessal VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project_version" ] ||
  fail "debian/changelog says $version, CMakeLists.txt says $project_version"

# dpkg-buildpackage writes its results next to the source tree: build in a
# copy so they land in $work. The copy holds the files git tracks or would
# track, as they are now, and none of the build trees it ignores.
src="$work/tessal-$version"
mkdir "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
  tar --null -T - -cf - | tar -C "$src" -xf -
(cd "$src" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" \
  dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
    tail -60 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { echo "$work/${1}_${version}_${arch}.deb"; }
lib=usr/lib/$multiarch

# Every package holds what it is for.
expect_files() {
  local package=$1 listing
  shift
  [ -f "$(deb "$package")" ] || fail "$package was not built"
  listing=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}')
  for path in "$@"; do
    grep -qxF "./$path" <<<"$listing" || fail "$package lacks /$path"
  done
}
expect_files libtessal0 "$lib/libtessal.so.0" "$lib/libtessal.so.$version"
expect_files libtessal-dev usr/include/tessal/tessal.h usr/include/tessal/snmp/pdu.h \
  "$lib/libtessal.a" "$lib/libtessal.so" "$lib/pkgconfig/tessal.pc" \
  "$lib/cmake/tessal/tessalConfig.cmake" "$lib/cmake/tessal/tessalConfigVersion.cmake" \
  "$lib/cmake/tessal/tessal-static-targets.cmake" "$lib/cmake/tessal/tessal-shared-targets.cmake"
expect_files tessal-mibgen usr/bin/tessal-mibgen usr/share/man/man1/tessal-mibgen.1.gz
expect_files tessal-agent usr/bin/tessal-agent lib/systemd/system/tessal-agent.service \
  etc/tessal/tessal-agent.toml usr/share/man/man1/tessal-agent.1.gz \
  usr/share/doc/tessal-agent/example-agent.md.gz usr/share/doc/tessal-agent/examples/tessal-agent.toml.example

# (Listings go through variables: grep -q leaving a pipe early would fail it.)
control() { dpkg-deb -I "$(deb tessal-agent)" "$1"; }
conffiles=$(control conffiles)
grep -qxF /etc/tessal/tessal-agent.toml <<<"$conffiles" || fail "tessal-agent.toml is not a conffile"
postinst=$(control postinst)
grep -q 'adduser --system' <<<"$postinst" || fail "postinst does not create the user tessal"
for script in postinst postrm prerm; do
  control "$script" | sh -n || fail "the $script of tessal-agent is not valid sh"
done
listing=$(dpkg-deb -c "$(deb tessal-agent)")
grep -q '^-rw------- root/root .* ./etc/tessal/tessal-agent.toml$' <<<"$listing" ||
  fail "tessal-agent.toml (it may hold passphrases) is not root-only"

lintian --fail-on error "$work/tessal_${version}_${arch}.changes" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
cat "$work/lintian.log"
! grep -q 'no-manual-page' "$work/lintian.log" || fail "lintian finds a program without a manual page"

# The throw-away root: every package unpacked, nothing configured.
for package in libtessal0 libtessal-dev tessal-agent tessal-mibgen; do
  dpkg -x "$(deb "$package")" "$work/root"
done

# The unit as systemd reads it (with the agent's path inside the root).
mkdir "$work/unit"
sed "s|/usr/bin/tessal-agent|$work/root/usr/bin/tessal-agent|" \
  "$work/root/lib/systemd/system/tessal-agent.service" >"$work/unit/tessal-agent.service"
# (It opens the unit's man: documentation, the package's manual page.)
MANPATH="$work/root/usr/share/man" systemd-analyze verify --recursive-errors=no "$work/unit/tessal-agent.service" ||
  fail "systemd-analyze rejects tessal-agent.service"

"$root/scripts/check-link-sample.sh" "$work/root/usr"

# The manual pages render without warnings.
for page in tessal-agent tessal-mibgen; do
  man_warnings=$(zcat "$work/root/usr/share/man/man1/$page.1.gz" | groff -ww -z -man 2>&1)
  [ -z "$man_warnings" ] || fail "$page.1: $man_warnings"
done

# The packaged generator writes code for a packaged module, found through
# the packaged base modules.
mkdir "$work/generated"
"$work/root/usr/bin/tessal-mibgen" -p "$work/root/usr/share/tessal/mibs/base" -p "$work/root/usr/share/tessal/mibs" \
  -o "$work/generated" TESSAL-DEMO-MIB || fail "tessal-mibgen fails on TESSAL-DEMO-MIB"
[ -s "$work/generated/tessal_demo_mib.h" ] && [ -s "$work/generated/tessal_demo_mib.cpp" ] ||
  fail "tessal-mibgen wrote no code for TESSAL-DEMO-MIB"

# The packaged agent with the shipped configuration file, as the unit starts
# it, on an ephemeral port instead of 16161 (the command line wins).
mkdir "$work/state"
"$work/root/usr/bin/tessal-agent" --config "$work/root/etc/tessal/tessal-agent.toml" \
  --config-dir "$work/state" --port 0 >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
endpoint=
for _ in $(seq 50); do
  endpoint=$(sed -n 's/^tessal-agent listening on \([^ ]*\) .*/\1/p' "$work/agent.out")
  [ -n "$endpoint" ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$endpoint" ] || { cat "$work/agent.err" >&2; fail "the packaged tessal-agent did not start"; }
descr=$(snmpget -v2c -c public -t 1 -r 2 -Oqv "$endpoint" 1.3.6.1.2.1.1.1.0) ||
  fail "the packaged tessal-agent does not answer on $endpoint"
[ "$descr" = '"Tessal SNMP agent"' ] || fail "sysDescr reads $descr"
! grep -q warning "$work/agent.err" || fail "the packaged tessal-agent warns: $(cat "$work/agent.err")"
kill -TERM "$agent_pid"
status=0
wait "$agent_pid" || status=$?
agent_pid=
[ "$status" -eq 0 ] || fail "the packaged tessal-agent exited with $status after SIGTERM"
[ -f "$work/state/snmpv3_boot_counter" ] || fail "the packaged tessal-agent kept no state"

echo "Debian packages build, pass lintian, link and run (libtessal0, libtessal-dev, tessal-agent, tessal-mibgen $version)"
