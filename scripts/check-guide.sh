#!/usr/bin/env bash
# Keeps the user guide (docs/guide/*.md) true to its samples (examples/guide/).
# A page includes a sample with a marker line followed by a fenced block:
#
#   <!-- include: examples/guide/first_agent.cpp -->
#   ```cpp
#   ...the file, exactly...
#   ```
#
# Checks that every such block equals its file, that every sample program is
# included by some page, and that the guide's MIB module is clean under
# smilint. `--write` refreshes the blocks from the files instead. With a
# BUILD_DIR it also installs that tree into a temporary prefix and builds the
# guide's outside project (examples/guide/outside) against it, with CMake and
# with pkg-config, and asks the programs it builds for their scalar.
# Usage: scripts/check-guide.sh [--write] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=check
if [ "${1:-}" = --write ]; then
  mode=write
  shift
fi
build=${1:-}
fail() { echo "check-guide: $*" >&2; exit 1; }

python3 - "$mode" <<'EOF' || exit 1
import pathlib, re, sys

mode = sys.argv[1]
marker = re.compile(r"^<!-- include: (\S+) -->$")
languages = {".cpp": "cpp", ".h": "cpp", ".txt": "cmake", ".sh": "sh"}
problems = []
included = set()

def block_for(path):
    text = pathlib.Path(path).read_text()
    language = languages.get(pathlib.Path(path).suffix, "text")
    if not text.endswith("\n"):
        text += "\n"
    return ["```" + language + "\n"] + text.splitlines(keepends=True) + ["```\n"]

for page in sorted(pathlib.Path("docs/guide").glob("*.md")):
    lines = page.read_text().splitlines(keepends=True)
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        m = marker.match(line.rstrip("\n"))
        if not m:
            continue
        path = m.group(1)
        if not pathlib.Path(path).is_file():
            problems.append(f"{page}:{i}: includes {path}, which does not exist")
            continue
        included.add(str(pathlib.Path(path)))
        # The block in the page: from an opening fence up to its closing one.
        end = i
        if end < len(lines) and lines[end].startswith("```"):
            end += 1
            while end < len(lines) and lines[end].rstrip("\n") != "```":
                end += 1
            end = min(end + 1, len(lines))
        wanted = block_for(path)
        if lines[i:end] != wanted:
            problems.append(f"{page}:{i}: the block after the marker differs from {path}")
        out.extend(wanted)
        i = end
    if mode == "write" and out != lines:
        page.write_text("".join(out))
        print(f"check-guide: refreshed {page}")

for sample in sorted(pathlib.Path("examples/guide").glob("*.cpp")):
    if str(sample) not in included:
        problems.append(f"{sample} is not included by any page of docs/guide/")

if mode == "check" and problems:
    for p in problems:
        print("check-guide: " + p, file=sys.stderr)
    print("check-guide: run scripts/check-guide.sh --write to refresh the pages", file=sys.stderr)
    sys.exit(1)
EOF
[ "$mode" = write ] && exit 0

if command -v smilint >/dev/null; then
  out=$(SMIPATH=mibs:mibs/base smilint -l 6 examples/guide/TESSAL-GUIDE-MIB 2>&1 || true)
  [ -z "$out" ] || fail "smilint -l 6 TESSAL-GUIDE-MIB: $out"
fi

if [ -n "$build" ]; then
  work=$(mktemp -d)
  pid=
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  cmake -S "$root/examples/guide/outside" -B "$work/outside" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/outside" >/dev/null
  pcdir=$(find "$work/prefix" -name tessal.pc -printf '%h\n' | head -1)
  [ -n "$pcdir" ] || fail "no tessal.pc under $work/prefix"
  # shellcheck disable=SC2046  # pkg-config prints several words
  c++ -std=c++20 "$root/examples/guide/first_agent.cpp" -o "$work/first_agent-pkg-config" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs --static tessal)
  for program in "$work/outside/first_agent" "$work/first_agent-pkg-config"; do
    rm -rf "$work/data"
    "$program" 0 "$work/data" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      grep -q "listening on 127.0.0.1:" "$work/out" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q "listening on 127.0.0.1:" "$work/out" || { cat "$work/out" >&2; fail "$program did not start"; }
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/out")
    answer=$(MIBS= snmpget -v2c -c public -t 1 -r 2 -Oqv "127.0.0.1:$port" 1.3.6.1.4.1.32473.20.1.0) ||
      fail "$program does not answer snmpget"
    [ "$answer" = '"hello, manager"' ] || fail "$program answers its scalar with $answer"
    kill -TERM "$pid"
    wait "$pid" || fail "$program exited non-zero after SIGTERM"
    pid=
  done
fi
echo "check-guide: the guide's pages match examples/guide/${build:+, and the first agent builds against the installed package}"
