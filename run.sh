#!/usr/bin/env bash
# Builds the simulated device and runs the firmware on it, printing the log UART.
# Extra arguments go to vornish-sim (try --help). Without --card, a fresh 1 GiB card holding the
# bundled default package (sim/vornish-sim/default_package) is in the slot, and the firmware
# applies it; the card and the flash are left in build/sim for inspection.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
cmake --preset sim >/dev/null
cmake --build --preset sim -j2 --target vornish-sim vornish-card default_package
args=("$@")
if [[ " $* " != *" --card "* ]]; then
    card=build/sim/default-card.img flash=build/sim/default-flash.bin
    rm -f "$card" "$flash"
    args+=(--card "$card" --package build/sim/sim/vornish-sim/default_package/package)
    [[ " $* " == *" --flash "* ]] || args+=(--flash "$flash")
fi
exec build/sim/sim/vornish-sim/vornish-sim "${args[@]}"
