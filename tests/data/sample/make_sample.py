#!/usr/bin/env python3
"""Makes sample.dcm, the bundled demonstration file: a 64 x 64 16-bit CT slice with a
sequence, written by dcmtk's dump2dcm from a text dump (run from this folder)."""
import math
import subprocess

rows = cols = 64
pixels = []
for y in range(rows):
    for x in range(cols):
        r = math.hypot(x - 31.5, y - 31.5)
        v = 1000 + int(800 * math.cos(r / 6.0)) if r < 28 else 0
        pixels.append(v)

dump = r"""
(0002,0010) UI =LittleEndianExplicit
(0008,0005) CS [ISO_IR 100]
(0008,0008) CS [ORIGINAL\PRIMARY\AXIAL]
(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.8.1055.1.20261216.1]
(0008,0020) DA [20261216]
(0008,0060) CS [CT]
(0008,0070) LO [Quorlith Sample Works]
(0008,1032) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=3)
    (0008,0100) SH [24627-2]
    (0008,0102) SH [LN]
    (0008,0104) LO [CT Chest]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)
(0010,0010) PN [M\xfcller^Anna]
(0010,0020) LO [QL-0001]
(0018,0050) DS [1.25]
(0020,000d) UI [1.2.826.0.1.3680043.8.1055.1.20261216.2]
(0020,000e) UI [1.2.826.0.1.3680043.8.1055.1.20261216.3]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 64
(0028,0011) US 64
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(0028,1050) DS [1000]
(0028,1051) DS [1600]
(0028,1052) DS [-1024]
(0028,1053) DS [1]
"""
dump = dump.replace(r"\xfc", "\xfc")
dump += "(7fe0,0010) OW " + "\\".join("%04x" % p for p in pixels) + "\n"
with open("sample.dump", "w", encoding="latin-1") as f:
    f.write(dump)
subprocess.run(["dump2dcm", "+l", "200000", "+te", "--write-xfer-little", "sample.dump", "sample.dcm"], check=True)
subprocess.run(["rm", "sample.dump"], check=True)
