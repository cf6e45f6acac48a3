#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Generates the example firmware images in this folder (our own made-up content).

demo-firmware.hex / .bin  40 KiB: a code-like area, an erased gap, and the user-parameter
                          table marker at 0x8100, after the first 32 KiB.
small.hex                 4 KiB, for quick runs.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = b"ZAROR_Table01"


def demo_image():
    rng = random.Random(0x5EED)
    image = bytearray(b"\xff" * 40 * 1024)
    # code-like bytes with a few erased stretches, so empty pages are skipped
    for offset in range(0, 0x7000):
        image[offset] = rng.randrange(256)
    image[0x2000:0x2400] = b"\xff" * 0x400
    # a header with a version and a name of our own
    image[0:16] = b"NVFW\x01\x0c\x00\x00demo-fw\x00"
    # the user-parameter table after the first 32 KiB
    table = 0x8100
    image[table:table + len(MARKER)] = MARKER
    for i in range(64):
        image[table + 16 + i] = (i * 7) & 0xFF
    for offset in range(0x9000, 0x9C00):
        image[offset] = rng.randrange(256)
    return bytes(image)


def small_image():
    rng = random.Random(0xC0DE)
    return bytes(rng.randrange(256) for _ in range(4096))


def hex_records(data, per_line=16):
    lines = []
    for address in range(0, len(data), per_line):
        chunk = data[address:address + per_line]
        if all(b == 0xFF for b in chunk):
            continue  # erased bytes need no record
        record = bytes([len(chunk), address >> 8, address & 0xFF, 0x00]) + chunk
        checksum = (-sum(record)) & 0xFF
        lines.append(":" + record.hex().upper() + "%02X" % checksum)
    lines.append(":00000001FF")
    return "\r\n".join(lines) + "\r\n"


def write(name, content, mode="w"):
    with open(os.path.join(HERE, name), mode, newline="" if mode == "w" else None) as f:
        f.write(content)


if __name__ == "__main__":
    demo = demo_image()
    write("demo-firmware.bin", demo, "wb")
    write("demo-firmware.hex", hex_records(demo))
    write("small.hex", hex_records(small_image()))
