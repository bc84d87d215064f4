#!/usr/bin/env bash
# Builds the simulated device and runs the firmware on it, printing the log UART.
# Extra arguments go to vornish-sim (try --help).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake --preset sim >/dev/null
cmake --build --preset sim -j2 --target vornish-sim
exec build/sim/sim/vornish-sim/vornish-sim "$@"
