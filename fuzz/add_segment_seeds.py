#!/usr/bin/env python3
"""Writes lossless JPEG and JPEG-LS seeds at the edges of the marker walk and of a segment's
reader: lengths 0 and 1, a segment ending exactly at the stream's end, markers without a length,
fill bytes, DHT runs with a remainder too short for a table, SOF3 longer than its fields. Each
starts with the decoder targets' six geometry bytes. Usage: add_segment_seeds.py fuzz/corpus"""
import os
import struct
import sys

corpus = sys.argv[1]


def prefix(rows, cols, comps, bits):
    return struct.pack("<HHBB", rows - 1, cols - 1, comps - 1, 0 if bits <= 8 else 1)


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + bytes(payload)


# One DC table: a single code of length 1 for category 0, so that zero bits decode everywhere.
table0 = bytes([0x00, 1] + [0] * 15 + [0])
sof3 = segment(0xC3, [12, 0, 2, 0, 3, 1, 1, 0x11, 0])
sos = segment(0xDA, [1, 1, 0x00, 1, 0, 0])
dht = segment(0xC4, table0)
soi = b"\xff\xd8"
eoi = b"\xff\xd9"

lossless_jpeg = {
    "segment_lengths_0_and_1": soi + b"\xff\xe1\x00\x00\xff\xe2\x00\x01\x00" + dht + sof3 + sos + b"\x00\x00" + eoi,
    "segment_standalone_markers": soi + b"\xff\x01\xff\xd3\xff\x00\xff\xff" + dht + sof3 + sos + b"\x00" + eoi,
    "segment_dht_remainder": soi + segment(0xC4, table0 + bytes([0x11, 1] + [0] * 15 + [5]) + bytes(16)) + sof3 + sos,
    "segment_sof3_longer": soi + dht + segment(0xC3, [12, 0, 2, 0, 3, 1, 1, 0x11, 0, 9, 9, 9]) + sos + b"\x00",
    "segment_sos_at_the_end": soi + dht + sof3 + segment(0xDD, [0, 1]) + sos,
}
jpeg_ls = {
    # A 3 x 2 8-bit frame, one component, and an LSE of another identifier before the scan.
    "segment_lse_other_identifier": soi + segment(0xF7, [8, 0, 2, 0, 3, 1, 1, 0x11, 0]) + segment(0xF8, [2, 1, 1, 0])
    + segment(0xDA, [1, 1, 0, 0, 0, 0]) + b"\x00\x00",
    "segment_length_after_rst": soi + b"\xff\xd3\x00\x02" + segment(0xF7, [8, 0, 2, 0, 3, 1, 1, 0x11, 0])
    + segment(0xDA, [1, 1, 0, 0, 0, 0]),
}

for target, seeds in (("lossless_jpeg", lossless_jpeg), ("jpeg_ls", jpeg_ls)):
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    for name, stream in seeds.items():
        with open(os.path.join(corpus, target, name + ".bin"), "wb") as f:
            f.write(prefix(2, 3, 1, 12 if target == "lossless_jpeg" else 8) + stream)
