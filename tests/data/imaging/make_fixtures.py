#!/usr/bin/env python3
"""Makes the picture fixtures with dcmtk's dump2dcm from text dumps (run from this folder):
  palette_icon_overlay.dcm  8-bit PALETTE COLOR (16-bit tables) with a MONOCHROME2 icon item and an
                            overlay plane in group 6002
  ybr_full_planar.dcm       YBR_FULL, colour-by-plane, two frames
  mono1_signed_window.dcm   MONOCHROME1, 12 of 16 bits signed, rescale and window
Each is a few KiB; the end-to-end tests render them on every platform."""
import math
import subprocess

HEAD = r"""
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.8.1055.1.20261216.%d]
"""


def words(values):
    return "\\".join("%04x" % (v & 0xFFFF) for v in values)


def write(name, dump):
    with open(name + ".dump", "w", encoding="latin-1") as f:
        f.write(dump)
    subprocess.run(["dump2dcm", "+l", "200000", "+te", "--write-xfer-little", name + ".dump", name + ".dcm"],
                   check=True)
    subprocess.run(["rm", name + ".dump"], check=True)


# Palette colour with an icon and an overlay.
rows, cols = 24, 37
indices = [(x * 7 + y * 3) % 64 for y in range(rows) for x in range(cols)]
red = [int(65535 * i / 63) for i in range(64)]
green = [int(65535 * (1 - i / 63)) for i in range(64)]
blue = [int(32768 + 32767 * math.sin(i / 5)) for i in range(64)]
icon = [(x * 16 + y * 8) & 255 for y in range(8) for x in range(12)]
overlay_bits = [1 if (x - 18) ** 2 + (y - 12) ** 2 < 64 else 0 for y in range(rows) for x in range(cols)]
overlay_bytes = []
for i in range(0, len(overlay_bits), 8):
    chunk = overlay_bits[i:i + 8]
    overlay_bytes.append(sum(b << k for k, b in enumerate(chunk)))
if len(overlay_bytes) % 2:
    overlay_bytes.append(0)
dump = HEAD % 11 + r"""
(0028,0002) US 1
(0028,0004) CS [PALETTE COLOR]
(0028,0010) US %d
(0028,0011) US %d
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(0028,1101) US 64\0\16
(0028,1102) US 64\0\16
(0028,1103) US 64\0\16
(0028,1201) OW %s
(0028,1202) OW %s
(0028,1203) OW %s
(0088,0200) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=8)
    (0028,0002) US 1
    (0028,0004) CS [MONOCHROME2]
    (0028,0010) US 8
    (0028,0011) US 12
    (0028,0100) US 8
    (0028,0101) US 8
    (0028,0102) US 7
    (0028,0103) US 0
    (7fe0,0010) OB %s
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(6002,0010) US %d
(6002,0011) US %d
(6002,0040) CS [G]
(6002,0050) SS 1\1
(6002,0100) US 1
(6002,0102) US 0
(6002,3000) OW %s
(7fe0,0010) OB %s
""" % (rows, cols, words(red), words(green), words(blue), "\\".join("%02x" % v for v in icon), rows, cols,
       words([overlay_bytes[i] | overlay_bytes[i + 1] << 8 for i in range(0, len(overlay_bytes), 2)]),
       "\\".join("%02x" % v for v in indices + ([0] if len(indices) % 2 else [])))
write("palette_icon_overlay", dump)

# YBR_FULL, colour-by-plane, two frames.
rows, cols = 13, 21
planes = []
for frame in range(2):
    y = [(16 + x * 10 + r * 5 + frame * 40) & 255 for r in range(rows) for x in range(cols)]
    cb = [(128 + 60 * math.sin(x / 3)) for r in range(rows) for x in range(cols)]
    cr = [(128 + 60 * math.cos(r / 2)) for r in range(rows) for x in range(cols)]
    planes += y + [int(v) for v in cb] + [int(v) for v in cr]
if len(planes) % 2:
    planes.append(0)
dump = HEAD % 12 + r"""
(0028,0002) US 3
(0028,0004) CS [YBR_FULL]
(0028,0006) US 1
(0028,0008) IS [2]
(0028,0010) US %d
(0028,0011) US %d
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB %s
""" % (rows, cols, "\\".join("%02x" % v for v in planes))
write("ybr_full_planar", dump)

# MONOCHROME1, 12 of 16 bits signed, with rescale and window; bits above bit 11 hold garbage.
rows, cols = 19, 27
samples = []
for r in range(rows):
    for x in range(cols):
        v = int(1500 * math.sin(x / 4.0) * math.cos(r / 5.0))
        samples.append((v & 0x0FFF) | (0xA000 if (x + r) % 3 == 0 else 0))
dump = HEAD % 13 + r"""
(0028,0002) US 1
(0028,0004) CS [MONOCHROME1]
(0028,0010) US %d
(0028,0011) US %d
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 1
(0028,1050) DS [40\400]
(0028,1051) DS [1200\2000]
(0028,1052) DS [-24]
(0028,1053) DS [0.5]
(7fe0,0010) OW %s
""" % (rows, cols, words(samples))
write("mono1_signed_window", dump)
