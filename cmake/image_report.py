#!/usr/bin/env python3
"""Size report and content check of a linked device image.

Usage: image_report.py <elf> <map> <nm tool> <budget bytes>

Prints one line per output section and one per library (what the linker took from it), and the
text + data total against the budget. Fails when the total is over budget or when the image holds
code that has no place on the device: exception handling, run-time type information, iostreams,
the C library's own allocator or C++ new/delete (every allocation must reach the system heap
through malloc).
"""
import re
import subprocess
import sys

# Sections the binary carries (code, constants, initialised data) and those that only take RAM.
LOADED_TEXT = (".isr_vector", ".text", ".ARM.extab", ".ARM.exidx", ".init_array")
LOADED_DATA = (".data",)
ZEROED = (".bss", ".heap")

FORBIDDEN = [
    (re.compile(r"^__cxa_(throw|begin_catch|allocate_exception|rethrow)$"), "exception handling"),
    (re.compile(r"^__gxx_personality"), "exception handling"),
    (re.compile(r"^_ZTI"), "run-time type information"),
    (re.compile(r"^_ZNSt8ios_base|^_ZSt4cout|^_ZSt4cerr|^_ZNSo"), "iostream"),
    (re.compile(r"^__malloc_av_$|^_malloc_trim_r$|^_sbrk(_r)?$"), "the C library's allocator"),
    (re.compile(r"^_Zn[wa]j|^_Zd[la]Pv"), "C++ new/delete"),
]


def sections_of(map_text):
    """Output sections: name -> (address, size)."""
    out = {}
    for m in re.finditer(r"^(\.[\w.]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", map_text, re.M):
        out.setdefault(m.group(1), (int(m.group(2), 16), int(m.group(3), 16)))
    return out


def library_of(path):
    m = re.search(r"lib(fw_)?([\w+-]+)\.a\(", path)
    if m:
        return m.group(2)
    # Objects linked directly: the target they were compiled for (a firmware library's own, or
    # the image's).
    m = re.search(r"CMakeFiles/(fw_)?([\w.+-]+)\.dir/", path)
    if m:
        return m.group(2)
    m = re.search(r"/([\w.+-]+\.o)$", path)
    return m.group(1) if m else path


def input_sizes(map_text):
    """(output section, library) -> bytes, from the input-section lines of the memory map."""
    sizes = {}
    current = None
    lines = map_text.split("Linker script and memory map", 1)[-1].splitlines()
    pending = None
    for line in lines:
        m = re.match(r"^(\.[\w.]+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+)?", line)
        if m:
            current = m.group(1)
            continue
        # An input section, on one line or with its name alone on the line before.
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m:
            size, path = int(m.group(3), 16), m.group(4)
        elif pending:
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if not m:
                pending = None
                continue
            size, path = int(m.group(2), 16), m.group(3)
        else:
            pending = re.match(r"^ (\.\S+)$", line)
            continue
        pending = None
        if current and size and not path.startswith("*"):
            key = (current, library_of(path))
            sizes[key] = sizes.get(key, 0) + size
    return sizes


def main():
    elf, map_file, nm, budget = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    map_text = open(map_file, encoding="utf-8", errors="replace").read()
    sections = sections_of(map_text)

    def total(names):
        return sum(sections.get(n, (0, 0))[1] for n in names)

    print(f"image {elf}:")
    print("  section          address      bytes")
    for name in LOADED_TEXT + LOADED_DATA + ZEROED:
        if name in sections:
            addr, size = sections[name]
            print(f"  {name:<14} 0x{addr:08x} {size:>10}")

    per_lib = {}
    for (section, lib), size in input_sizes(map_text).items():
        kind = "text" if section in LOADED_TEXT else "data" if section in LOADED_DATA else (
            "bss" if section == ".bss" else None)
        if kind:
            per_lib.setdefault(lib, {"text": 0, "data": 0, "bss": 0})[kind] += size
    print("  library                text     data      bss")
    for lib, s in sorted(per_lib.items(), key=lambda kv: -kv[1]["text"]):
        print(f"  {lib:<20} {s['text']:>8} {s['data']:>8} {s['bss']:>8}")

    text, data = total(LOADED_TEXT), total(LOADED_DATA)
    used = text + data
    print(f"  text {text} + data {data} = {used} bytes of a {budget}-byte budget "
          f"({100.0 * used / budget:.1f}%); bss {total(('.bss',))}, heap {total(('.heap',))}")

    symbols = subprocess.run([nm, "--defined-only", elf], capture_output=True, text=True,
                             check=True).stdout.split("\n")
    bad = []
    for line in symbols:
        parts = line.split()
        if len(parts) < 3:
            continue
        for pattern, what in FORBIDDEN:
            if pattern.search(parts[2]):
                bad.append(f"{parts[2]} ({what})")
    if bad:
        print("error: the image holds host-only code:\n  " + "\n  ".join(sorted(set(bad))))
        return 1
    if used > budget:
        print(f"error: text + data is {used - budget} bytes over the budget")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
