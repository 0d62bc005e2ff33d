#!/usr/bin/env python3
"""Makes the DICOM-borne JPEG-LS fixtures: small native DICOM images written by dcmtk's dump2dcm,
compressed by dcmtk's dcmcjpls or GDCM's gdcmconv --jpegls, decompressed again by dcmtk's dcmdjpls.
For each case it keeps dicom_<case>.jls (the frame's JPEG-LS stream, its fragments joined) and
dicom_<case>.raw (the native pixel data dcmdjpls produced). Usage: make_dicom_fixtures.py OUT WORK"""
import os
import struct
import subprocess
import sys

out, work = sys.argv[1], sys.argv[2]


def image(rows, cols, spp, bits, seed):
    values = []
    state = seed
    for y in range(rows):
        for x in range(cols):
            for c in range(spp):
                state = (state * 1103515245 + 12345) & 0xFFFFFFFF
                noise = (state >> 16) & 3
                if (x // 5 + y // 4 + c) % 4 == 0:
                    v = (1 << bits) // 5
                else:
                    v = ((x * 13 + y * 9 + c * 50) * (1 << bits)) // 800 + noise
                values.append(v % (1 << bits))
    return values


def write_native(path, rows, cols, spp, bits):
    allocated = 8 if bits <= 8 else 16
    pixels = image(rows, cols, spp, bits, 4242 + bits + spp)
    photometric = "RGB" if spp == 3 else "MONOCHROME2"
    dump = f"""
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.8.1055.2.{rows}.{cols}.{spp}.{bits}]
(0008,0060) CS [OT]
(0010,0010) PN [Test^JpegLs]
(0020,000d) UI [1.2.826.0.1.3680043.8.1055.2.1]
(0020,000e) UI [1.2.826.0.1.3680043.8.1055.2.2]
(0028,0002) US {spp}
(0028,0004) CS [{photometric}]
"""
    if spp == 3:
        dump += "(0028,0006) US 0\n"
    dump += f"""(0028,0010) US {rows}
(0028,0011) US {cols}
(0028,0100) US {allocated}
(0028,0101) US {bits}
(0028,0102) US {bits - 1}
(0028,0103) US 0
"""
    if allocated == 8:
        raw = bytes(pixels)
        if len(raw) % 2:
            raw += b"\0"
        dump += "(7fe0,0010) OB " + "\\".join("%02x" % b for b in raw) + "\n"
    else:
        dump += "(7fe0,0010) OW " + "\\".join("%04x" % p for p in pixels) + "\n"
    with open(path + ".dump", "w") as f:
        f.write(dump)
    subprocess.run(["dump2dcm", "+l", "400000", "+te", "--write-xfer-little", path + ".dump", path], check=True)


def pixel_data(path):
    """The value of the top-level (7FE0,0010): (bytes of a native value) or (list of fragments)."""
    data = open(path, "rb").read()
    tag = b"\xe0\x7f\x10\x00"
    at = data.rfind(tag)
    while at >= 0:
        vr = data[at + 4:at + 6]
        if vr in (b"OB", b"OW"):
            break
        at = data.rfind(tag, 0, at)
    length = struct.unpack_from("<I", data, at + 8)[0]
    pos = at + 12
    if length != 0xFFFFFFFF:
        return data[pos:pos + length], None
    fragments = []
    first = True
    while True:
        group, element, item_length = struct.unpack_from("<HHI", data, pos)
        pos += 8
        if (group, element) == (0xFFFE, 0xE0DD):
            break
        if not first:
            fragments.append(data[pos:pos + item_length])
        first = False
        pos += item_length
    return None, fragments


cases = [
    # name, rows, cols, samples, bits stored, compressor command
    ("dcmtk_gray16", 23, 37, 1, 16, ["dcmcjpls", "+el"]),
    ("dcmtk_gray12_near2", 23, 37, 1, 12, ["dcmcjpls", "+en", "+md", "2"]),
    ("dcmtk_rgb8_sample", 17, 29, 3, 8, ["dcmcjpls", "+el", "+is"]),
    ("dcmtk_rgb8_none", 17, 29, 3, 8, ["dcmcjpls", "+el", "+in"]),
    ("dcmtk_gray8_thresholds", 23, 37, 1, 8, ["dcmcjpls", "+el", "+t1", "5", "+t2", "9", "+t3", "30", "+rs", "40"]),
    ("gdcm_gray8", 23, 37, 1, 8, ["gdcmconv", "--jpegls"]),
    ("gdcm_rgb8_lossy", 17, 29, 3, 8, ["gdcmconv", "--jpegls", "--lossy", "--allowed-error", "1"]),
]
for name, rows, cols, spp, bits, command in cases:
    native = os.path.join(work, name + "_native.dcm")
    compressed = os.path.join(work, name + "_jls.dcm")
    restored = os.path.join(work, name + "_restored.dcm")
    write_native(native, rows, cols, spp, bits)
    subprocess.run(command + [native, compressed], check=True)
    subprocess.run(["dcmdjpls", compressed, restored], check=True)
    _, fragments = pixel_data(compressed)
    stream = b"".join(fragments)
    value, _ = pixel_data(restored)
    allocated = 1 if bits <= 8 else 2
    value = value[: rows * cols * spp * allocated]
    with open(os.path.join(out, f"dicom_{name}.jls"), "wb") as f:
        f.write(stream)
    with open(os.path.join(out, f"dicom_{name}.raw"), "wb") as f:
        f.write(value)
    print(f"dicom_{name}.jls {len(stream)} bytes, .raw {len(value)} bytes")
