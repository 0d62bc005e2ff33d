#!/usr/bin/env python3
"""Writes a lossless JPEG (T.81 process 14) stream with a restart interval into a copy of a
dcmtk-made encapsulated file, since neither dcmtk's nor GDCM's encoder writes restart markers.
The peers' decoders then say what the stream holds.

Usage: restart_stream.py TEMPLATE.dcm RAW_PIXELS ROWS COLUMNS SAMPLES BITS_ALLOCATED PRECISION
                          SELECTION RESTART_INTERVAL OUTPUT.dcm"""
import struct
import sys

template, raw, rows, cols, nf, bits_allocated, precision, selection, interval, output = sys.argv[1:]
rows, cols, nf, bits_allocated, precision, selection, interval = map(
    int, (rows, cols, nf, bits_allocated, precision, selection, interval))

data = open(raw, "rb").read()
if bits_allocated == 8:
    samples = list(data[: rows * cols * nf])
else:
    samples = [data[2 * i] | data[2 * i + 1] << 8 for i in range(rows * cols * nf)]
samples = [s & ((1 << precision) - 1) for s in samples]

# One DC table for categories 0-16: 0-13 with 4-bit codes, 14-16 with 5-bit codes.
counts = [0, 0, 0, 14, 3] + [0] * 11
values = list(range(17))
codes = {}
code = 0
k = 0
for length, count in enumerate(counts, 1):
    for _ in range(count):
        codes[values[k]] = (code, length)
        code += 1
        k += 1
    code <<= 1

out = bytearray()
acc, nbits = 0, 0


def put(value, length):
    global acc, nbits
    for i in range(length - 1, -1, -1):
        acc = acc << 1 | (value >> i) & 1
        nbits += 1
        if nbits == 8:
            out.append(acc)
            if acc == 0xFF:
                out.append(0)
            acc, nbits = 0, 0


def pad():
    while nbits:
        put(1, 1)


def sample(pixel, c):
    return samples[pixel * nf + c]


start = 0
marker = 0
for i in range(rows * cols):
    if interval and i - start == interval:
        pad()
        out += bytes([0xFF, 0xD0 + marker])
        marker = (marker + 1) % 8
        start = i
    x = i % cols
    for c in range(nf):
        if i == start:
            p = 1 << (precision - 1)
        elif i - start < cols:
            p = sample(i - 1, c)
        elif x == 0:
            p = sample(i - cols, c)
        else:
            a, b, cc = sample(i - 1, c), sample(i - cols, c), sample(i - cols - 1, c)
            p = [0, a, b, cc, a + b - cc, a + ((b - cc) >> 1), b + ((a - cc) >> 1), (a + b) >> 1][selection]
        d = (sample(i, c) - p) & 0xFFFF
        if d > 32768:
            d -= 65536
        category = abs(d).bit_length()
        put(*codes[category])
        if 0 < category < 16:
            put(d if d > 0 else d + (1 << category) - 1, category)
pad()


def segment(marker_code, payload):
    return bytes([0xFF, marker_code]) + struct.pack(">H", len(payload) + 2) + payload


stream = b"\xff\xd8"
stream += segment(0xC4, bytes([0x00] + counts + values))
stream += segment(0xC3, struct.pack(">BHHB", precision, rows, cols, nf) +
                  b"".join(bytes([c + 1, 0x11, 0]) for c in range(nf)))
stream += segment(0xDD, struct.pack(">H", interval))
stream += segment(0xDA, bytes([nf]) + b"".join(bytes([c + 1, 0x00]) for c in range(nf)) + bytes([selection, 0, 0]))
stream += bytes(out) + b"\xff\xd9"
if len(stream) % 2:
    stream += b"\x00"

# Keep everything of the template before its pixel data; write an empty offset table and one
# fragment.
dicom = open(template, "rb").read()
at = dicom.rfind(b"\xe0\x7f\x10\x00OB\x00\x00\xff\xff\xff\xff")
assert at > 0
pixel = dicom[: at + 12]
pixel += b"\xfe\xff\x00\xe0" + struct.pack("<I", 0)
pixel += b"\xfe\xff\x00\xe0" + struct.pack("<I", len(stream)) + stream
pixel += b"\xfe\xff\xdd\xe0" + struct.pack("<I", 0)
open(output, "wb").write(pixel)
