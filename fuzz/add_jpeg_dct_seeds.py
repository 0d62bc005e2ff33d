#!/usr/bin/env python3
"""Writes the DCT decoder's seeds: frame 0 of every DCT fixture (tests/data/jpeg_dct) after the
target's six geometry bytes, and seeds at each marker segment's edges (DQT of no table and of
16-bit entries, DHT overflowing its code space, SOF of too many blocks in an MCU and of zero
sampling factors, SOS of an unknown component, a progressive scan cut in its refinement, DNL
lines, restart markers out of order and missing). Copies the small DICOM fixtures into the
plug-in's corpus. Usage: add_jpeg_dct_seeds.py fuzz/corpus"""
import glob
import hashlib
import os
import shutil
import struct
import sys

import pydicom
from pydicom.encaps import generate_pixel_data_frame

corpus = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "tests", "data", "jpeg_dct")


def save(target, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def prefix(rows, cols, comps, bits):
    return struct.pack("<HHBB", rows - 1, cols - 1, comps - 1, {8: 0, 16: 1, 32: 2}[bits])


def segments(stream):
    """(position, marker) of each marker segment before the first scan's data, SOS included."""
    at, found = 2, []
    while at + 4 <= len(stream) and stream[at] == 0xFF:
        found.append((at, stream[at + 1]))
        if stream[at + 1] == 0xDA:
            break
        at += 2 + struct.unpack(">H", stream[at + 2:at + 4])[0]
    return found


def first(stream, marker):
    return next(at for at, m in segments(stream) if m == marker)


def end(stream, at):
    return at + 2 + struct.unpack(">H", stream[at + 2:at + 4])[0]


streams = {}
for path in sorted(glob.glob(os.path.join(fixtures, "*.dcm"))):
    d = pydicom.dcmread(path)
    stream = next(generate_pixel_data_frame(d.PixelData, int(d.get("NumberOfFrames", 1))))
    head = prefix(d.Rows, d.Columns, d.SamplesPerPixel, d.BitsAllocated)
    streams[os.path.basename(path)[:-4]] = (head, stream)
    save("jpeg_dct", head + stream)
    if os.path.getsize(path) < 8192:
        save("plugin", open(path, "rb").read())

head, gray = streams["gray8.baseline.dcmtk"]
gray = bytearray(gray)
edits = {}
s = bytearray(gray); s[first(s, 0xDB) + 6] = 0; edits["dqt_zero_entry"] = s
s = bytearray(gray); s[2:2] = b"\xff\xdb\x00\x02"; edits["dqt_no_table"] = s
s = bytearray(gray); s[2:2] = b"\xff\xdb\x00\x83\x10" + b"\x00\x10" * 64; edits["dqt_16_bit"] = s
s = bytearray(gray); s[2:2] = b"\xff\xc4\x00\x16\x00\x03" + bytes(15) + b"\x01\x02\x03"; edits["dht_overflow"] = s
s = bytearray(gray); at = first(s, 0xC4); edits["dht_cut"] = s[:at + 10]
s = bytearray(gray); s[first(s, 0xDA) + 5] = 0x77; edits["sos_unknown_component"] = s
s = bytearray(gray); s[first(s, 0xDA) + 6] = 0x22; edits["sos_table_slot_2"] = s
s = bytearray(gray); s[first(s, 0xC0) + 1] = 0xC9; edits["sof9_arithmetic"] = s
sof = first(gray, 0xC0)
s = bytearray(gray); lines = bytes(s[sof + 5:sof + 7]); s[sof + 5:sof + 7] = b"\0\0"; s[-2:-2] = b"\xff\xdc\x00\x04" + lines
edits["dnl_lines"] = s
s = bytearray(gray); edits["scan_cut"] = s[:end(s, first(s, 0xDA)) + 40]
for name, data in edits.items():
    save("jpeg_dct", head + bytes(data))

head, colour = streams["rgb8.ybr422.dcmtk"]
s = bytearray(colour); s[first(s, 0xC0) + 11] = 0x44; save("jpeg_dct", head + bytes(s))
s = bytearray(colour); s[first(s, 0xC0) + 14] = 0x10; save("jpeg_dct", head + bytes(s))
head, restart = streams["rgb8.restart_mcus.cjpeg"]
data = end(restart, first(restart, 0xDA))
s = bytearray(restart)
for k in range(data, len(s) - 1):
    if s[k] == 0xFF and 0xD0 <= s[k + 1] <= 0xD7:
        s[k + 1] = 0xD0 + (s[k + 1] + 3) % 8
save("jpeg_dct", head + bytes(s))
s = bytearray(restart)
k = s.index(b"\xff\xd1", data)
del s[k:k + 2]
save("jpeg_dct", head + bytes(s))
head, progressive = streams["rgb8.progressive.cjpeg"]
save("jpeg_dct", head + progressive[:len(progressive) * 3 // 4])
