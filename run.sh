#!/usr/bin/env bash
# Builds the simulated device and the host tools, and runs the firmware on it, printing the log
# UART. Extra arguments go to vornish-sim (try --help); relative paths in them are taken from the
# folder this is run in. Without --card, a bundled default card (an empty 1 GiB image made once
# with vornish-card) is in the slot.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
(
    cd "$repo"
    scripts/deps.sh run
    cmake --preset sim >/dev/null
    cmake --build --preset sim -j2 --target vornish-sim vornish-card vornish-pkg
)
args=("$@")
card_given=0
for a in "$@"; do
    [[ "$a" == "--card" || "$a" == --card=* ]] && card_given=1
done
if [ "$card_given" = 0 ]; then
    card="$repo/build/sim/default-card.img"
    [ -f "$card" ] || "$repo/build/sim/tools/vornish-card/vornish-card" create "$card" --size 1G >/dev/null
    args+=(--card "$card")
fi
exec "$repo/build/sim/sim/vornish-sim/vornish-sim" "${args[@]}"
