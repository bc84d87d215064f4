#!/usr/bin/env python3
"""Converts bitmap glyphs into the toolkit's 1-bit text-font format as C++ source.

Glyphs come from a BDF font (for instance the public-domain fixed fonts of Debian's xfonts-base,
turned into BDF with pcf2bdf) and/or from a drawn-glyph file of this folder. Every requested
character must be found and must fit the line (its rows between the top of the line and the
bottom of the descent); anything else is an error, so a generated font is always complete.

Usage:
  fontconv.py --name lv_font_x --line-height 10 --base-line 2 --chars 0x20-0x7E,0x25B6
              [--bdf FONT.bdf] [--drawn FILE --drawn-advance 6 --drawn-bottom 1]
              [--source TEXT] -o out.cpp
"""
import argparse
import sys


def parse_chars(text):
    chars = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            chars.extend(range(int(a, 0), int(b, 0) + 1))
        else:
            chars.append(int(part, 0))
    return chars


def read_bdf(path):
    """code point -> (advance, rows as lists of 0/1 top first, x offset, y of the bottom row)."""
    glyphs = {}
    lines = open(path, encoding="latin-1").read().split("\n")
    i = 0
    enc = adv = None
    bbx = None
    while i < len(lines):
        words = lines[i].split()
        if words and words[0] == "ENCODING":
            enc = int(words[1])
        elif words and words[0] == "DWIDTH":
            adv = int(words[1])
        elif words and words[0] == "BBX":
            bbx = [int(w) for w in words[1:5]]
        elif words and words[0] == "BITMAP":
            w, h, xo, yo = bbx
            rows = []
            for k in range(h):
                value = int(lines[i + 1 + k], 16)
                nbits = len(lines[i + 1 + k].strip()) * 4
                rows.append([(value >> (nbits - 1 - c)) & 1 for c in range(w)])
            glyphs[enc] = (adv, rows, xo, yo)
            i += h
        i += 1
    return glyphs


def read_drawn(path, advance, bottom):
    glyphs = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        rows = [[1 if ch == "#" else 0 for ch in row] for row in words[1:]]
        if len({len(r) for r in rows}) != 1:
            raise SystemExit("%s: rows of U+%s differ in width" % (path, words[0]))
        glyphs[int(words[0], 16)] = (advance, rows, 0, bottom)
    return glyphs


def trim(rows, xo, yo):
    """The smallest box holding the set pixels: (rows, box_w, box_h, ofs_x, ofs_y)."""
    h = len(rows)
    w = len(rows[0]) if rows else 0
    set_rows = [r for r in range(h) if any(rows[r])]
    set_cols = [c for c in range(w) if any(rows[r][c] for r in range(h))]
    if not set_rows:
        return [], 0, 0, 0, 0
    top, bot = set_rows[0], set_rows[-1]
    left, right = set_cols[0], set_cols[-1]
    box = [row[left:right + 1] for row in rows[top:bot + 1]]
    return box, right - left + 1, bot - top + 1, xo + left, yo + (h - 1 - bot)


def pack(bits):
    out = []
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
    return out


def cmaps_of(chars):
    """Runs of consecutive code points become range maps; the rest one sparse map."""
    runs, singles = [], []
    i = 0
    while i < len(chars):
        j = i
        while j + 1 < len(chars) and chars[j + 1] == chars[j] + 1:
            j += 1
        if j - i >= 3:
            runs.append((i, chars[i:j + 1]))
        else:
            singles.extend((k, chars[k]) for k in range(i, j + 1))
        i = j + 1
    return runs, singles


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--line-height", type=int, required=True)
    ap.add_argument("--base-line", type=int, required=True)
    ap.add_argument("--chars", required=True)
    ap.add_argument("--bdf")
    ap.add_argument("--drawn")
    ap.add_argument("--drawn-advance", type=int, default=0)
    ap.add_argument("--drawn-bottom", type=int, default=0)
    ap.add_argument("--source", default="")
    ap.add_argument("-o", "--output", required=True)
    args = ap.parse_args()

    glyphs = {}
    if args.bdf:
        glyphs.update(read_bdf(args.bdf))
    if args.drawn:
        glyphs.update(read_drawn(args.drawn, args.drawn_advance, args.drawn_bottom))
    chars = sorted(set(parse_chars(args.chars)))
    lh, base = args.line_height, args.base_line

    bitmap, dsc = [], ["    {0, 0, 0, 0, 0, 0}, // reserved"]
    for cp in chars:
        if cp not in glyphs:
            raise SystemExit("%s: no glyph for U+%04X" % (args.name, cp))
        adv, rows, xo, yo = glyphs[cp]
        box, bw, bh, ox, oy = trim(rows, xo, yo)
        if bh and (-oy > base or oy + bh > lh - base):
            raise SystemExit("%s: U+%04X does not fit the line" % (args.name, cp))
        index = len(bitmap)
        bitmap.extend(pack([b for row in box for b in row]))
        dsc.append("    {%d, %d, %d, %d, %d, %d}, // U+%04X" % (index, adv * 16, bw, bh, ox, oy, cp))

    runs, singles = cmaps_of(chars)
    cmap_lines, lists = [], []
    for first_index, run in runs:
        cmap_lines.append(
            "    {0x%X, %d, %d, NULL, NULL, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},"
            % (run[0], len(run), first_index + 1))
    # Sparse map: glyph ids must be consecutive, so its characters' glyphs are listed in order.
    if singles:
        start = singles[0][1]
        offsets = ", ".join(str(cp - start) for _, cp in singles)
        ids = [k + 1 for k, _ in singles]
        if ids != list(range(ids[0], ids[0] + len(ids))):
            raise SystemExit("%s: scattered characters must follow the ranges" % args.name)
        lists.append("static const uint16_t unicode_list[] = {%s};" % offsets)
        cmap_lines.append(
            "    {0x%X, %d, %d, unicode_list, NULL, %d, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},"
            % (start, singles[-1][1] - start + 1, ids[0], len(singles)))

    out = []
    out.append("// Generated by tools/fontconv/fontconv.py; do not edit.")
    out.append("// clang-format off")
    if args.source:
        out.append("// Glyphs: %s" % args.source)
    out.append("// Line height %d, base line %d, 1 bit per pixel, %d characters." % (lh, base, len(chars)))
    out.append("#include <lvgl.h>")
    out.append("")
    out.append("static const uint8_t glyph_bitmap[] = {")
    for i in range(0, max(len(bitmap), 1), 16):
        chunk = bitmap[i:i + 16] or [0]
        out.append("    " + ", ".join("0x%02X" % b for b in chunk) + ",")
    out.append("};")
    out.append("")
    out.append("static const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {")
    out.extend(dsc)
    out.append("};")
    out.append("")
    out.extend(lists)
    out.append("static const lv_font_fmt_txt_cmap_t cmaps[] = {")
    out.extend(cmap_lines)
    out.append("};")
    out.append("")
    out.append("static const lv_font_fmt_txt_dsc_t font_dsc = {")
    out.append("    glyph_bitmap, glyph_dsc, cmaps, NULL, 0, %d, 1, 0, 0," % len(cmap_lines))
    out.append("};")
    out.append("")
    out.append("extern \"C\" const lv_font_t %s = {" % args.name)
    out.append("    lv_font_get_glyph_dsc_fmt_txt,")
    out.append("    lv_font_get_bitmap_fmt_txt,")
    out.append("    %d, // line height" % lh)
    out.append("    %d, // base line" % base)
    out.append("    0,")
    out.append("    0,")
    out.append("    0,")
    out.append("    &font_dsc,")
    out.append("    NULL,")
    out.append("    NULL,")
    out.append("};")
    open(args.output, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    sys.exit(main())
