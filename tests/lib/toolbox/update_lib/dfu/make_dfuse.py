#!/usr/bin/env python3
"""Writes a DfuSe file from a JSON description, for the tests of the firmware's reader.

Written from the file format alone (a DFU 1.1a suffix around a prefix, targets and elements,
all integers little-endian), with nothing of the reader's code, so that the two can be judged
against each other. Every field can be set wrong on purpose:

{
  "targets": [
    {"alternate": 0, "name": "Internal Flash", "declared_elements": 3, "declared_size": 18,
     "signature": "Target",
     "elements": [{"address": 134217728, "data": "/path/of/bytes", "declared_size": 10}]}
  ],
  "declared_targets": 2, "signature": "DfuSe", "version": 1, "image_size_delta": 0,
  "cut": 300, "vendor": 1155, "product": 57105, "device": 65535, "bcd_dfu": 282,
  "dfu_signature": "UFD", "suffix_length": 16, "suffix": true
}

"declared_*" replace the counts and sizes the data would give (a target's "declared_size" is
dwTargetSize, the bytes of its elements with their headers), "signature" of a target and
"dfu_signature" replace "Target" and "UFD", "image_size_delta" is added to
DFUImageSize, "cut" keeps only that many bytes of the image (before the suffix is added, so the
suffix and its checksum still fit the shorter file), and "suffix": false leaves the suffix off
(for dfu-suffix to add). The DFU checksum is the CRC-32 register over every byte before it,
without the final complement: the complement of zlib.crc32.

Usage: make_dfuse.py DESCRIPTION.json OUTPUT
"""
import json
import struct
import sys
import zlib

TARGET_NAME_SIZE = 255


def element_bytes(element):
    with open(element["data"], "rb") as f:
        data = f.read()
    size = element.get("declared_size", len(data))
    return struct.pack("<II", element["address"], size) + data


def target_bytes(target):
    elements = b"".join(element_bytes(e) for e in target.get("elements", []))
    count = target.get("declared_elements", len(target.get("elements", [])))
    name = target.get("name", "").encode("ascii")[:TARGET_NAME_SIZE]
    named = 1 if name else 0
    size = target.get("declared_size", len(elements))
    prefix = (
        target.get("signature", "Target").encode("ascii")
        + struct.pack("<BI", target.get("alternate", 0), named)
        + name.ljust(TARGET_NAME_SIZE, b"\0")
        + struct.pack("<II", size, count)
    )
    assert len(prefix) == 274
    return prefix + elements


def image_bytes(layout):
    targets = layout.get("targets", [])
    body = b"".join(target_bytes(t) for t in targets)
    count = layout.get("declared_targets", len(targets))
    signature = layout.get("signature", "DfuSe").encode("ascii")
    image_size = 11 + len(body)
    if "cut" in layout:
        image_size = min(image_size, layout["cut"])
    image_size += layout.get("image_size_delta", 0)
    prefix = signature + struct.pack("<BIB", layout.get("version", 1), image_size & 0xFFFFFFFF, count)
    image = prefix + body
    if "cut" in layout:
        image = image[: layout["cut"]]
    return image


def suffix_bytes(layout, image):
    fields = struct.pack(
        "<HHHH3sB",
        layout.get("device", 0xFFFF),
        layout.get("product", 0xDF11),
        layout.get("vendor", 0x0483),
        layout.get("bcd_dfu", 0x011A),
        layout.get("dfu_signature", "UFD").encode("ascii"),
        layout.get("suffix_length", 16),
    )
    checksum = zlib.crc32(image + fields) ^ 0xFFFFFFFF
    return fields + struct.pack("<I", checksum)


def main():
    with open(sys.argv[1]) as f:
        layout = json.load(f)
    image = image_bytes(layout)
    out = image + (suffix_bytes(layout, image) if layout.get("suffix", True) else b"")
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
