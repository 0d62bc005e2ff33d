#!/usr/bin/env python3
"""Writes the small native images that the peer encoders compress for the DCT fixtures, as DICOM
files (pydicom) and as PGM/PPM for libjpeg-turbo's cjpeg. Usage: native_sources.py OUTPUT_FOLDER

Odd sizes catch edge faults at the last MCU; ramps, hard edges and a noisy patch give every
coefficient category a turn."""
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
ROWS, COLS = 45, 67


def picture(rows, cols, lo, hi, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    ramp = lo + (x * 3 + y * 2) * (hi - lo) // (cols * 3 + rows * 2)
    ramp[(x // 9 + y // 7) % 5 == 0] = hi  # hard edges
    patch = ramp[rows // 3: rows // 3 + 12, 8: 8 + 24]
    patch[:] = rng.integers(lo, hi + 1, patch.shape)
    return ramp


def write(name, values, bits_stored, signed, photometric="MONOCHROME2", icon=None):
    frames = values.shape[0]
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.1055.1.20261218.%d" % sum(name.encode())
    ds.SOPClassUID = SecondaryCaptureImageStorage
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.SamplesPerPixel = 3 if values.ndim == 4 else 1
    ds.PhotometricInterpretation = photometric
    if ds.SamplesPerPixel == 3:
        ds.PlanarConfiguration = 0
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = values.shape[1], values.shape[2]
    ds.BitsAllocated = 8 if bits_stored == 8 else 16
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    dtype = {8: np.uint8, 16: np.uint16}[ds.BitsAllocated]
    ds.PixelData = (values.astype(np.int64) & ((1 << bits_stored) - 1)).astype(dtype).tobytes()
    if icon is not None:
        # PS3.3 F.7: an 8-bit RGB icon, which dcmcjpeg compresses along with the frames.
        item = Dataset()
        item.SamplesPerPixel, item.PhotometricInterpretation, item.PlanarConfiguration = 3, "RGB", 0
        item.Rows, item.Columns = icon.shape[0], icon.shape[1]
        item.BitsAllocated, item.BitsStored, item.HighBit, item.PixelRepresentation = 8, 8, 7, 0
        item.PixelData = icon.astype(np.uint8).tobytes()
        ds.IconImageSequence = Sequence([item])
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.preamble = b"\0" * 128
    ds.save_as(os.path.join(out, name + ".dcm"), write_like_original=False)


gray8 = picture(ROWS, COLS, 0, 255, 1)
write("gray8", gray8[None], 8, False)
write("gray12u", picture(ROWS, COLS, 0, 4095, 2)[None], 12, False)
write("gray12s", picture(ROWS, COLS, -1024, 2047, 3)[None], 12, True)
write("multi12", np.stack([picture(33, 37, 0, 4095, 4), picture(33, 37, 100, 3000, 5)]), 12, False)
rgb = np.stack([picture(ROWS, COLS, 0, 255, 6), picture(ROWS, COLS, 40, 200, 7)[::-1], picture(ROWS, COLS, 0, 255, 8)[:, ::-1]], -1)
write("rgb8", rgb[None], 8, False, "RGB")
write("rgb8icon", rgb[None], 8, False, "RGB", icon=rgb[::3, ::3])
with open(os.path.join(out, "gray8.pgm"), "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (COLS, ROWS) + gray8.astype(np.uint8).tobytes())
with open(os.path.join(out, "rgb8.ppm"), "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (COLS, ROWS) + rgb.astype(np.uint8).tobytes())
