#!/usr/bin/env bash
# Regenerates the five fonts of lib/lvgl_addons/fonts from Debian's xfonts-base (public-domain
# fixed fonts, unpacked with pcf2bdf) and the drawn glyphs of this folder. Needs the packages
# xfonts-base and pcf2bdf; the generated sources are committed, so builds do not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/../../lib/lvgl_addons/fonts
misc=/usr/share/fonts/X11/misc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in 5x7 6x10 10x20; do
    zcat "$misc/$f.pcf.gz" > "$tmp/$f.pcf"
    pcf2bdf -o "$tmp/$f.bdf" "$tmp/$f.pcf"
done
conv() { python3 "$here/fontconv.py" "$@"; }
ascii=0x20-0x7E
conv --name lv_font_ark_numerals_regular_10 --line-height 7 --base-line 0 \
    --chars 0x30-0x3A,0x68,0x6D --bdf "$tmp/5x7.bdf" \
    --source "xfonts-base 5x7 (public domain)" -o "$out/lv_font_ark_numerals_regular_10.cpp"
conv --name lv_font_ark_regular_10 --line-height 10 --base-line 2 \
    --chars $ascii,0x25B6,0x25B9,0x25C3 --bdf "$tmp/6x10.bdf" \
    --drawn "$here/extra_6x10.glyphs" --drawn-advance 6 --drawn-bottom 1 \
    --source "xfonts-base 6x10 (public domain); triangles drawn (tools/fontconv/extra_6x10.glyphs)" \
    -o "$out/lv_font_ark_regular_10.cpp"
conv --name lv_font_ark_regular_20 --line-height 20 --base-line 4 \
    --chars $ascii,0x25B6,0x25B9,0x25C3 --bdf "$tmp/10x20.bdf" \
    --source "xfonts-base 10x20 (public domain)" -o "$out/lv_font_ark_regular_20.cpp"
conv --name lv_font_tiny5_8 --line-height 7 --base-line 1 \
    --chars $ascii,0x221E,0x25B6,0x25B9,0x25C3 --bdf "$tmp/5x7.bdf" \
    --source "xfonts-base 5x7 (public domain)" -o "$out/lv_font_tiny5_8.cpp"
conv --name lv_font_tiny_6 --line-height 5 --base-line 1 \
    --chars 0x20-0x7F --drawn "$here/tiny_6.glyphs" --drawn-advance 4 --drawn-bottom -1 \
    --source "drawn for this system (tools/fontconv/tiny_6.glyphs)" -o "$out/lv_font_tiny_6.cpp"
