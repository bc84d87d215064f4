#!/usr/bin/env bash
# Fetches Debian's own source of cJSON (the version the host's libcjson-dev is built from, with
# Debian's patches applied) into DEST, for the device build, which has no cJSON package of its
# own. A private apt state keeps the machine's package sources as they are.
# Usage: scripts/cjson_source.sh DEST
set -euo pipefail
dest=$1
[ -f "$dest/cJSON.c" ] && exit 0
version=$(dpkg-query -W -f='${source:Version}' libcjson-dev)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial"
cat >"$work/src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_opts=(-o Dir::Etc::sourcelist="$work/src.sources" -o Dir::Etc::sourceparts=-
          -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root -qq)
apt-get "${apt_opts[@]}" update
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "cjson=$version" >/dev/null)
(cd "$work" && dpkg-source -x --no-check cjson_*.dsc tree >/dev/null)
mkdir -p "$dest"
cp "$work/tree/cJSON.c" "$work/tree/cJSON.h" "$work/tree/LICENSE" "$dest/"
