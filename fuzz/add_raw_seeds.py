#!/usr/bin/env python3
"""Adds the raw JPEG-LS (.jls) and JPEG 2000 (.j2k, .jp2) test streams to the decoder corpora,
each prefixed with the geometry its header gives (the decoder targets' first six bytes)."""
import os
import struct
import sys

corpus, files = sys.argv[1], sys.argv[2:]


def prefix(rows, cols, comps, bits):
    bits_index = 0 if bits <= 8 else 1
    return struct.pack("<HHBB", (rows - 1) % 65536, (cols - 1) % 65536, (comps - 1) % 256, bits_index)


for path in files:
    data = open(path, "rb").read()
    name = os.path.basename(path)
    if name.endswith(".jls"):
        i = data.find(b"\xff\xf7")
        if i < 0:
            continue
        p, y, x, nf = data[i + 4], *struct.unpack(">HH", data[i + 5:i + 9]), data[i + 9]
        target = "jpeg_ls"
    else:
        i = data.find(b"\xff\x51")
        if i < 0:
            continue
        xs, ys, xo, yo = struct.unpack(">IIII", data[i + 6:i + 22])
        nf = struct.unpack(">H", data[i + 38:i + 40])[0]
        p = (data[i + 40] & 0x7F) + 1
        x, y = xs - xo, ys - yo
        target = "jpeg2000"
    if len(data) > 96 * 1024 or not (1 <= x <= 1024 and 1 <= y <= 1024):
        continue
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    with open(os.path.join(corpus, target, name + ".bin"), "wb") as f:
        f.write(prefix(y, x, nf, p) + data)
