#!/usr/bin/env bash
# Builds the simulated device and runs the firmware on it, printing the log UART.
# Extra arguments go to vornish-sim (try --help). Without --card, a bundled default card (an
# empty 1 GiB image made once with vornish-card) is in the slot.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake --preset sim >/dev/null
cmake --build --preset sim -j2 --target vornish-sim vornish-card
args=("$@")
if [[ " $* " != *" --card "* ]]; then
    card=build/sim/default-card.img
    [ -f "$card" ] || build/sim/tools/vornish-card/vornish-card create "$card" --size 1G >/dev/null
    args+=(--card "$card")
fi
exec build/sim/sim/vornish-sim/vornish-sim "${args[@]}"
