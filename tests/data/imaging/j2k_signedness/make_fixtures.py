#!/usr/bin/env python3
"""Makes the JPEG 2000 fixtures whose codestream and data set disagree on signedness (run from this
folder with Debian's /usr/bin/python3; needs OpenJPEG's opj_compress and opj_decompress, and pydicom).

Writers have been found to declare a codestream's samples unsigned when the data set's are signed, and
the other way round, at the precision of Bits Stored. The samples are then the stored bits themselves:
the truth is the low Bits Stored bits, read as Pixel Representation says.

  signed_stream_unsigned13   Bits Stored 13, Pixel Representation 1; the codestream: precision 13,
                             unsigned (the 13-bit two's complement of the values), reversible
  unsigned_stream_signed12   Bits Stored 12, Pixel Representation 0; the codestream: precision 12,
                             signed (the stored values read as 12-bit two's complement), reversible

pydicom_pixelrep_mismatch.dcm is pydicom's public sample J2K_pixelrep_mismatch.dcm, copied from its
package: Bits Stored 13, Pixel Representation 1, a codestream of precision 13 declared unsigned, its
background stored as -2000 (black under the file's window of 40/100).

Each NAME.dcm comes with NAME_truth.dcm, a native file of the same image with the true values; the
script checks with opj_decompress that the codestream holds what it should.
"""
import os
import shutil
import subprocess

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEG2000Lossless

ROWS, COLS = 24, 32


def dataset(bits_stored, signed, window):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.1055.1.20261218.%d%d" % (bits_stored, signed)
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = ROWS, COLS
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, bits_stored, bits_stored - 1
    ds.PixelRepresentation = signed
    ds.WindowCenter, ds.WindowWidth = window
    return ds


def save(ds, name, syntax, pixel_bytes, encapsulated):
    ds.file_meta.TransferSyntaxUID = syntax
    ds.PixelData = pixel_bytes
    ds["PixelData"].VR = "OB" if encapsulated else "OW"
    if encapsulated:
        ds["PixelData"].is_undefined_length = True
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(name + ".dcm", write_like_original=False)


def codestream(stored_bits, bits, signed):
    """A reversible codestream of the 16-bit words `stored_bits` declared as `bits` bits, signed or not."""
    raw = "input.rawl"
    stored_bits.astype("<u2").tofile(raw)
    sign = "s" if signed else "u"
    subprocess.run(["opj_compress", "-i", raw, "-o", "stream.j2k", "-n", "3", "-F", "%d,%d,1,%d,%s" % (COLS, ROWS, bits, sign)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["opj_decompress", "-i", "stream.j2k", "-o", "check.rawl"], check=True, stdout=subprocess.DEVNULL)
    back = np.fromfile("check.rawl", dtype="<u2").reshape(ROWS, COLS)
    stream = open("stream.j2k", "rb").read()
    for name in (raw, "stream.j2k", "check.rawl"):
        os.remove(name)
    return stream, back


def make(name, bits_stored, signed_dataset, values, window):
    mask = (1 << bits_stored) - 1
    stored = (values.astype(np.int64) & mask).astype(np.uint16)
    # The codestream's own samples: what the stored bits are when read with the other signedness.
    if signed_dataset:
        stream_values = stored  # unsigned at the same precision
    else:
        half = 1 << (bits_stored - 1)
        stream_values = np.where(stored >= half, stored.astype(np.int64) - (1 << bits_stored), stored)
        stream_values = (stream_values & 0xFFFF).astype(np.uint16)
    stream, back = codestream(stream_values, bits_stored, not signed_dataset)
    if not np.array_equal(back & mask, stored):
        raise SystemExit(name + ": the codestream does not hold the stored bits")
    ds = dataset(bits_stored, 1 if signed_dataset else 0, window)
    save(ds, name, JPEG2000Lossless, encapsulate([stream]), True)
    truth = dataset(bits_stored, 1 if signed_dataset else 0, window)
    words = values.astype(np.int16 if signed_dataset else np.uint16)
    save(truth, name + "_truth", ExplicitVRLittleEndian, words.astype("<u2").tobytes(), False)


shutil.copyfile(os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "J2K_pixelrep_mismatch.dcm"),
                "pydicom_pixelrep_mismatch.dcm")

y, x = np.mgrid[0:ROWS, 0:COLS]
# A CT-like slice: air at -2000 around a body of soft tissue with a bright bone, values of both signs.
body = (x - 16) ** 2 / 196 + (y - 12) ** 2 / 100 < 1
ct = np.where(body, 40 + (x * 7 + y * 3) % 60, -2000)
ct = np.where((x - 14) ** 2 + (y - 11) ** 2 < 6, 1500, ct)
make("signed_stream_unsigned13", 13, True, ct, (40, 100))
# 12-bit unsigned with values over 2047, which a signed reading of the codestream makes negative.
ramp = ((x * ROWS + y) * 4095 // (ROWS * COLS - 1)).astype(np.int64)
make("unsigned_stream_signed12", 12, False, ramp, (2048, 4096))
