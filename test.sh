#!/usr/bin/env bash
# Builds everything (simulated device, tools, tests, and the device build) and runs all tests.
# Arguments go to the simulation's ctest, e.g. ./test.sh -L unit; without arguments the libFuzzer
# targets (build/fuzz, clang) also run, each for a short, bounded time. Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
cmake --preset target -DVORNISH_WERROR=ON >/dev/null
cmake --build --preset target -j2
cmake --preset sim -DVORNISH_WERROR=ON >/dev/null
cmake --build --preset sim -j2
ctest --preset sim -j2 "$@"
if [ $# -eq 0 ] && [ -f fuzz/CMakeLists.txt ]; then
    cmake --preset fuzz -DVORNISH_WERROR=ON >/dev/null
    cmake --build --preset fuzz -j2
    ctest --preset fuzz -j2
fi
