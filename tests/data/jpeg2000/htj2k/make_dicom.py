#!/usr/bin/env python3
"""Wraps some of the HTJ2K codestreams of this folder (made by make_fixtures.js with OpenJPH, two by
make_grok_fixtures.sh with Grok) in DICOM Part 10 files with encapsulated pixel data (PS3.5 A.4), for the
whole-pipeline tests and the plug-in fuzz seeds.

Each file is a Secondary Capture image in explicit VR little endian meta + data set, one frame in one fragment
(the last one split over two fragments), with the transfer syntax given below. The geometry comes from the
codestream's SIZ segment. Run from anywhere: python3 make_dicom.py

The files end in .dcm, so the Wine comparison of the whole plug-in (tests/e2e, every .dcm under tests/data)
takes them: the pictures of HT codestreams come from our own decoder on every platform.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# output, codestream, transfer syntax UID, photometric interpretation, split into two fragments
FILES = [
    ("ht_gray8_lossless.dcm", "ht_gray8_rpcl.j2k", "1.2.840.10008.1.2.4.201", "MONOCHROME2", False),
    ("ht_gray16_signed_rpcl.dcm", "ht_gray16_signed.j2k", "1.2.840.10008.1.2.4.202", "MONOCHROME2", False),
    ("ht_rgb8_rct.dcm", "ht_rgb8_53_rct.j2k", "1.2.840.10008.1.2.4.201", "RGB", False),
    ("ht_gray12_lossy_two_fragments.dcm", "ht_gray12_97.j2k", "1.2.840.10008.1.2.4.203", "MONOCHROME2", True),
    # Made by Grok (make_grok_fixtures.sh), the second HT encoder.
    ("grok_gray12_lossless.dcm", "grok_gray12_cprl_blocks_32x16.j2k", "1.2.840.10008.1.2.4.202", "MONOCHROME2",
     False),
    ("grok_rgb8_97_ict.dcm", "grok_rgb8_97_ict.j2k", "1.2.840.10008.1.2.4.203", "RGB", False),
]


def element(group, elem, vr, value):
    if len(value) % 2:
        value += b"\0" if vr in ("UI", "OB") else b" "
    head = struct.pack("<HH", group, elem) + vr.encode()
    if vr in ("OB", "OW", "SQ", "UN", "UT"):
        return head + b"\0\0" + struct.pack("<I", len(value)) + value
    return head + struct.pack("<H", len(value)) + value


def us(group, elem, v):
    return element(group, elem, "US", struct.pack("<H", v))


def item(payload):
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(payload)) + payload


def siz(stream):
    i = stream.find(b"\xff\x51")
    xs, ys, xo, yo = struct.unpack(">IIII", stream[i + 6:i + 22])
    comps = struct.unpack(">H", stream[i + 38:i + 40])[0]
    ssiz = stream[i + 40]
    return xs - xo, ys - yo, comps, (ssiz & 0x7F) + 1, ssiz >> 7


def main():
    for number, (out, source, uid, photometric, split) in enumerate(FILES, 1):
        stream = open(os.path.join(HERE, source), "rb").read()
        if len(stream) % 2:
            stream += b"\0"  # fragments have even lengths; the padding follows EOC
        width, height, comps, precision, signed = siz(stream)
        sop_class = b"1.2.840.10008.5.1.4.1.1.7"
        instance = b"1.2.826.0.1.3680043.10.1138.18." + str(number).encode()
        meta = element(0x0002, 0x0001, "OB", b"\0\1") + element(0x0002, 0x0002, "UI", sop_class) + \
            element(0x0002, 0x0003, "UI", instance) + element(0x0002, 0x0010, "UI", uid.encode()) + \
            element(0x0002, 0x0012, "UI", b"1.2.826.0.1.3680043.10.1138")
        meta = element(0x0002, 0x0000, "UL", struct.pack("<I", len(meta))) + meta
        data = element(0x0008, 0x0016, "UI", sop_class) + element(0x0008, 0x0018, "UI", instance) + \
            element(0x0008, 0x0060, "CS", b"OT") + element(0x0010, 0x0010, "PN", b"HTJ2K^Fixture") + \
            us(0x0028, 0x0002, comps) + element(0x0028, 0x0004, "CS", photometric.encode())
        if comps > 1:
            data += us(0x0028, 0x0006, 0)
        allocated = 8 if precision <= 8 else 16
        data += us(0x0028, 0x0010, height) + us(0x0028, 0x0011, width) + us(0x0028, 0x0100, allocated) + \
            us(0x0028, 0x0101, precision) + us(0x0028, 0x0102, precision - 1) + us(0x0028, 0x0103, signed)
        fragments = [stream]
        if split:
            cut = (len(stream) // 3) & ~1
            fragments = [stream[:cut], stream[cut:]]
        pixels = item(b"") + b"".join(item(f) for f in fragments) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
        data += struct.pack("<HH", 0x7FE0, 0x0010) + b"OB\0\0" + struct.pack("<I", 0xFFFFFFFF) + pixels
        with open(os.path.join(HERE, out), "wb") as f:
            f.write(b"\0" * 128 + b"DICM" + meta + data)


if __name__ == "__main__":
    main()
