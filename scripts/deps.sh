#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh [run|test]   (run: what the simulator needs; test: everything)
set -euo pipefail

# The tree configures its tests too, so GoogleTest is needed even to build only the simulator.
want=(cmake ninja-build g++ libcjson-dev libelf-dev libssl-dev zlib1g-dev libpng-dev googletest libgtest-dev libgmock-dev
      libcli11-dev libarchive-dev libboost-context-dev)
if [ "${1:-test}" = "test" ]; then
    want+=(gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
           dosfstools mtools exfatprogs exfat-fuse dfu-util python3 nodejs npm
           clang clang-format libclang-rt-14-dev qemu-system-arm gkermit ckermit)
fi

# Node.js and npm may come from outside Debian (the machine's own install): a working command is
# enough, and installing Debian's over it would conflict.
declare -A command_of=([nodejs]=node [npm]=npm [python3]=python3)

missing=()
for p in "${want[@]}"; do
    cmd="${command_of[$p]:-}"
    if [ -n "$cmd" ] && command -v "$cmd" >/dev/null; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
