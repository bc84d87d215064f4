#!/bin/bash
# Makes the seed volumes of the FAT fuzzer in tests/platform/fatfs/corpus/ with the outside tools
# (mkfs.fat and mtools for FAT12/16/32, mkfs.exfat and exfat-fuse over a loop device for exFAT:
# needs root), stored in the fuzzer's sparse drive form (sparse_disk.h). Run once; the output
# is kept in the tree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../tests/platform/fatfs/corpus}
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; [ -n "${loop:-}" ] && losetup -d "$loop"; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/mnt" "$work/tree/docs/deep/a/b" "$work/tree/empty folder"

# The files every volume gets: short and long names, non-ASCII, nested, empty, several clusters.
printf 'hello\n' > "$work/tree/hello.txt"
printf 'long name\n' > "$work/tree/A file with a rather long name.txt"
printf 'umlaut\n' > "$work/tree/Größe.txt"
printf 'leaf\n' > "$work/tree/docs/deep/a/b/leaf.txt"
: > "$work/tree/docs/empty.dat"
python3 -c "import random,sys; random.seed(7); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(20000)))" > "$work/tree/docs/big.bin"

# fat_volume <image> <offset sectors> <sectors> <mkfs.fat options...>
fat_volume() {
    local img=$1 offset=$2 sectors=$3
    shift 3
    mkfs.fat --invariant --offset "$offset" "$@" "$img" $((sectors / 2)) >/dev/null
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$img@@$((offset * 512))" "$work/tree/"* ::/
}

# exfat_volume <image> <offset sectors> <sectors>
exfat_volume() {
    local img=$1 offset=$2 sectors=$3
    loop=$(losetup -f --show -o $((offset * 512)) --sizelimit $((sectors * 512)) "$img")
    mkfs.exfat -c 4096 -L SEEDEX "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1
    cp -r "$work/tree/." "$work/mnt/"
    umount "$work/mnt"
    losetup -d "$loop"
    loop=
}

# mbr <image> <start> <sectors> <type> [<start> <sectors> <type>]
mbr() {
    python3 - "$@" <<'PY'
import struct, sys
img, args = sys.argv[1], [int(a, 0) for a in sys.argv[2:]]
mbr = bytearray(512)
for i in range(0, len(args), 3):
    start, count, kind = args[i:i + 3]
    mbr[446 + 16 * (i // 3):462 + 16 * (i // 3)] = struct.pack('<B3sB3sII', 0, b'\xfe\xff\xff', kind, b'\xfe\xff\xff', start, count)
mbr[510:512] = b'\x55\xaa'
with open(img, 'r+b') as f:
    f.write(mbr)
PY
}

new_image() { rm -f "$1"; truncate -s $(($2 * 512)) "$1"; }

i=$work/fat12.img; new_image "$i" 4096; fat_volume "$i" 0 4096 -F 12 -n SEED12
i=$work/fat16.img; new_image "$i" 32768; fat_volume "$i" 0 32768 -F 16 -s 4 -n SEED16
i=$work/fat32.img; new_image "$i" 73728; fat_volume "$i" 0 73728 -F 32 -s 1 -n SEED32
i=$work/exfat.img; new_image "$i" 16384; exfat_volume "$i" 0 16384
i=$work/mbr_fat32.img; new_image "$i" 75776; mbr "$i" 2048 73728 0x0C
fat_volume "$i" 2048 73728 -F 32 -s 1 -n SEEDMBR
i=$work/mbr_fat16_exfat.img; new_image "$i" 51200; mbr "$i" 2048 32768 0x06 34816 16384 0x07
fat_volume "$i" 2048 32768 -F 16 -s 4 -n SEEDP1
exfat_volume "$i" 34816 16384

# The sparse form: the drive's sector count, then runs of sectors that are not all zero.
for img in "$work"/*.img; do
    python3 - "$img" "$out/$(basename "$img" .img).fatseed" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
sectors = len(data) // 512
out = bytearray(struct.pack('<I', sectors))
s = 0
while s < sectors:
    if data[s * 512:(s + 1) * 512].count(0) == 512:
        s += 1
        continue
    e = s
    while e < sectors and e - s < 0xFFFF and data[e * 512:(e + 1) * 512].count(0) != 512:
        e += 1
    out += struct.pack('<IH', s, e - s) + data[s * 512:e * 512]
    s = e
open(sys.argv[2], 'wb').write(out)
PY
done
ls -l "$out"
