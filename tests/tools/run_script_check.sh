#!/usr/bin/env bash
# ./run.sh as a user runs it from another folder: relative paths in its options are that
# folder's, and it builds every tool the README names under build/sim/.
set -euo pipefail
repo="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# The build is the test's own and up to date; a stand-in cmake keeps run.sh from touching it
# while other tests run its programs.
mkdir bin
printf '#!/bin/sh\nexit 0\n' >bin/cmake
chmod +x bin/cmake
export PATH="$work/bin:$PATH"
"$repo/build/sim/tools/vornish-card/vornish-card" create x.img --size 300M >/dev/null
# The card holds no package: the update fails at once (exit status 1), as the device's would.
status=0
"$repo/run.sh" --card x.img --flash f.bin --bkpsram b.bin --run-for 1 >log.txt 2>&1 || status=$?
[ "$status" = 1 ] || { echo "run.sh exited with $status"; cat log.txt; exit 1; }
for kept in f.bin b.bin; do
    [ -f "$work/$kept" ] || { echo "run.sh did not write $kept in the caller's folder"; exit 1; }
    [ ! -e "$repo/$kept" ] || { echo "run.sh wrote $kept into the source tree"; exit 1; }
done
grep -q "\[Storage\]\|KovaHalSDMMC" log.txt || { echo "no firmware log"; cat log.txt; exit 1; }
# Every tool the README shows under build/sim/ is one run.sh builds.
for tool in $(grep -o 'build/sim/tools/[a-z-]*/[a-z-]*' "$repo/README.md" | sort -u); do
    name="$(basename "$tool")"
    grep -q -- "--target.*\b$name\b" "$repo/run.sh" || { echo "run.sh does not build $name"; exit 1; }
done
echo "run.sh: relative paths are the caller's; it builds the tools the README names"
