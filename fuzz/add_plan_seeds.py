#!/usr/bin/env python3
"""Seeds the plugin and lazy_load targets with multi-frame images whose frames share lookup and
palette tables: three 16-bit frames with a Modality LUT and a VOI LUT at the top level and an
enhanced image whose second frame carries a Frame VOI LUT item of its own; three PALETTE COLOR
frames; the same palette frames with a table cut by the end of the file. Each is written as a
plain file to fuzz/corpus/plugin and, with the read choices 1/1 and 4/256 in front, to
fuzz/corpus/lazy_load.
Usage: add_plan_seeds.py REPO_ROOT"""
import hashlib
import os
import struct
import sys


def element(g, e, vr, value):
    if vr in ("OB", "OW", "SQ", "UN"):
        return struct.pack("<HH2sHI", g, e, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", g, e, vr.encode(), len(value)) + value


def text(s):
    b = s.encode()
    return b + (b" " if len(b) % 2 else b"")


def uid(s):
    b = s.encode()
    return b + (b"\0" if len(b) % 2 else b"")


def us(*values):
    return struct.pack("<%dH" % len(values), *values)


def item(body):
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body


def lut(entries, first, bits, step):
    data = us(*[(i * step) & ((1 << bits) - 1) for i in range(entries)])
    return element(0x28, 0x3002, "US", us(entries, first, bits)) + element(0x28, 0x3006, "OW", data)


def preamble(body):
    meta = element(2, 0x10, "UI", uid("1.2.840.10008.1.2.1"))
    return b"\0" * 128 + b"DICM" + element(2, 0, "UL", struct.pack("<I", len(meta))) + meta + body


def gray_frames(enhanced):
    rows = cols = 8
    body = b""
    if enhanced:
        body += element(0x8, 0x16, "UI", uid("1.2.840.10008.5.1.4.1.1.2.1"))
    body += element(0x28, 2, "US", us(1)) + element(0x28, 4, "CS", text("MONOCHROME2"))
    body += element(0x28, 8, "IS", text("3")) + element(0x28, 0x10, "US", us(rows)) + element(0x28, 0x11, "US", us(cols))
    body += element(0x28, 0x100, "US", us(16)) + element(0x28, 0x101, "US", us(12))
    body += element(0x28, 0x102, "US", us(11)) + element(0x28, 0x103, "US", us(0))
    body += element(0x28, 0x3000, "SQ", item(lut(64, 0, 16, 97)))
    body += element(0x28, 0x3010, "SQ", item(lut(64, 0, 12, 61)))
    if enhanced:
        frame_voi = element(0x28, 0x1050, "DS", text("300")) + element(0x28, 0x1051, "DS", text("200"))
        groups = item(b"") + item(element(0x28, 0x9132, "SQ", item(frame_voi))) + item(b"")
        body += element(0x5200, 0x9230, "SQ", groups)
    pixels = b"".join(us(*[(f * 977 + i * 37) & 0xFFF for i in range(rows * cols)]) for f in range(3))
    return preamble(body + element(0x7FE0, 0x10, "OW", pixels))


def palette_frames(cut):
    rows = cols = 8
    body = element(0x28, 2, "US", us(1)) + element(0x28, 4, "CS", text("PALETTE COLOR"))
    body += element(0x28, 8, "IS", text("3")) + element(0x28, 0x10, "US", us(rows)) + element(0x28, 0x11, "US", us(cols))
    body += element(0x28, 0x100, "US", us(8)) + element(0x28, 0x101, "US", us(8))
    body += element(0x28, 0x102, "US", us(7)) + element(0x28, 0x103, "US", us(0))
    for e in (0x1101, 0x1102, 0x1103):
        body += element(0x28, e, "US", us(16, 4, 16))
    for e, step in ((0x1201, 4099), (0x1202, 257), (0x1203, 65535)):
        body += element(0x28, e, "OW", us(*[(i * step) & 0xFFFF for i in range(16)]))
    pixels = bytes((f * 5 + i) % 24 for f in range(3) for i in range(rows * cols))
    data = preamble(body + element(0x7FE0, 0x10, "OB", pixels))
    if cut:
        # The file ends inside the blue table: its missing entries read as 0.
        at = data.index(struct.pack("<HH", 0x28, 0x1203)) + 12 + 10
        data = data[:at]
    return data


def main(root):
    seeds = [gray_frames(False), gray_frames(True), palette_frames(False), palette_frames(True)]
    count = 0
    for data in seeds:
        plain = os.path.join(root, "fuzz", "corpus", "plugin")
        with open(os.path.join(plain, "plan-" + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)
        count += 1
        for first, longest in ((0, 0), (3, 255)):
            seed = bytes([first, longest]) + data
            lazy = os.path.join(root, "fuzz", "corpus", "lazy_load")
            with open(os.path.join(lazy, "seed-" + hashlib.sha1(seed).hexdigest()[:16]), "wb") as f:
                f.write(seed)
            count += 1
    print(count, "seeds")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
