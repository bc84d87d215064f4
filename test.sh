#!/usr/bin/env bash
# Builds everything (simulated device, tools, tests, and the device build) and runs all tests.
# Arguments go to ctest, e.g. ./test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
cmake --preset target >/dev/null
cmake --build --preset target -j2
cmake --preset sim >/dev/null
cmake --build --preset sim -j2
ctest --preset sim -j2 "$@"
