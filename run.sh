#!/usr/bin/env bash
# Builds the simulated device and the host tools, and runs the firmware on it, printing the log
# UART. Extra arguments go to vornish-sim (try --help); relative paths in them are taken from the
# folder this is run in. Without --card, a fresh 1 GiB card holding the bundled default package
# (sim/vornish-sim/default_package) is in the slot and the firmware applies it; the card, the
# flash and the panels' frames with their contact sheet are left in build/sim for inspection.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
(
    cd "$repo"
    scripts/deps.sh run
    cmake --preset sim >/dev/null
    cmake --build --preset sim -j2 --target vornish-sim vornish-card vornish-pkg default_package
)
args=("$@")
card_given=0 flash_given=0 frames_given=0
for a in "$@"; do
    [[ "$a" == "--card" || "$a" == --card=* ]] && card_given=1
    [[ "$a" == "--flash" || "$a" == --flash=* ]] && flash_given=1
    [[ "$a" == "--frames" || "$a" == --frames=* ]] && frames_given=1
done
if [ "$card_given" = 0 ]; then
    card="$repo/build/sim/default-card.img"
    rm -f "$card"
    args+=(--card "$card" --package "$repo/build/sim/sim/vornish-sim/default_package/package")
    if [ "$flash_given" = 0 ]; then
        rm -f "$repo/build/sim/default-flash.bin"
        args+=(--flash "$repo/build/sim/default-flash.bin")
    fi
    if [ "$frames_given" = 0 ]; then
        rm -rf "$repo/build/sim/frames"
        args+=(--frames "$repo/build/sim/frames")
    fi
fi
exec "$repo/build/sim/sim/vornish-sim/vornish-sim" "${args[@]}"
