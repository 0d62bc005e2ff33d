#!/usr/bin/env python3
"""Writes small native (uncompressed) DICOM images with dcmtk's dump2dcm, the sources that the
peer encoders compress for the codec fixtures. Usage: native_sources.py OUTPUT_FOLDER

Odd sizes catch row and column edge faults; the patterns mix smooth ramps, hard edges and noise
so that every difference category and the wrap of the 16-bit prediction get exercised."""
import os
import random
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def pattern(rows, cols, frame, lo, hi, seed):
    rnd = random.Random(seed * 7919 + frame)
    span = hi - lo
    values = []
    for y in range(rows):
        for x in range(cols):
            if (x + frame) % 11 == 5:
                v = hi if y % 2 else lo  # hard edges between the extremes
            elif y < rows // 3:
                v = lo + (x * 37 + y * 11 + frame * 5) * span // (cols * 48 + rows * 11 + 15)
            else:
                v = lo + rnd.randrange(span + 1)
            values.append(v)
    return values


def write(name, rows, cols, frames, bits_allocated, bits_stored, signed, samples, values, planar=0):
    photometric = "RGB" if samples == 3 else "MONOCHROME2"
    dump = [
        "(0002,0010) UI =LittleEndianExplicit",
        "(0008,0016) UI =SecondaryCaptureImageStorage",
        "(0008,0018) UI [1.2.826.0.1.3680043.8.1055.1.20261216.7%d]" % sum(name.encode()),
        "(0008,0060) CS [OT]",
        "(0028,0002) US %d" % samples,
        "(0028,0004) CS [%s]" % photometric,
    ]
    if samples == 3:
        dump.append("(0028,0006) US %d" % planar)
    if frames > 1:
        dump.append("(0028,0008) IS [%d]" % frames)
    dump += [
        "(0028,0010) US %d" % rows,
        "(0028,0011) US %d" % cols,
        "(0028,0100) US %d" % bits_allocated,
        "(0028,0101) US %d" % bits_stored,
        "(0028,0102) US %d" % (bits_stored - 1),
        "(0028,0103) US %d" % (1 if signed else 0),
    ]
    mask = (1 << bits_stored) - 1
    if bits_allocated == 8:
        dump.append("(7fe0,0010) OB " + "\\".join("%02x" % (v & 0xFF) for v in values))
    elif bits_allocated == 16:
        dump.append("(7fe0,0010) OW " + "\\".join("%04x" % (v & mask) for v in values))
    else:
        words = []
        for v in values:
            v &= mask
            words += ["%04x" % (v & 0xFFFF), "%04x" % (v >> 16)]
        dump.append("(7fe0,0010) OW " + "\\".join(words))
    path = os.path.join(out, name + ".dump")
    with open(path, "w") as f:
        f.write("\n".join(dump) + "\n")
    subprocess.run(["dump2dcm", "+l", "1000000", "+te", "--write-xfer-little", path,
                    os.path.join(out, name + ".dcm")], check=True)
    os.remove(path)


def frames_of(rows, cols, frames, lo, hi, seed):
    values = []
    for f in range(frames):
        values += pattern(rows, cols, f, lo, hi, seed)
    return values


write("gray8", 17, 33, 1, 8, 8, False, 1, frames_of(17, 33, 1, 0, 255, 1))
write("gray12u", 17, 33, 1, 16, 12, False, 1, frames_of(17, 33, 1, 0, 4095, 2))
write("gray12s", 17, 33, 1, 16, 12, True, 1, frames_of(17, 33, 1, -2048, 2047, 3))
write("gray16", 17, 33, 1, 16, 16, False, 1, frames_of(17, 33, 1, 0, 65535, 4))
rgb = []
for r, g, b in zip(pattern(17, 33, 0, 0, 255, 5), pattern(17, 33, 1, 0, 255, 6), pattern(17, 33, 2, 0, 255, 7)):
    rgb += [r, g, b]
write("rgb8", 17, 33, 1, 8, 8, False, 3, rgb)
write("gray32", 12, 16, 1, 32, 32, False, 1, [v * 65537 + (v & 7) for v in frames_of(12, 16, 1, 0, 65535, 8)])
write("multiframe16", 12, 16, 3, 16, 12, False, 1, frames_of(12, 16, 3, 0, 4095, 9))
# Large enough in noise to need several 1 KiB fragments per frame.
write("noise16", 31, 45, 1, 16, 16, False, 1, frames_of(31, 45, 1, 0, 65535, 10))
