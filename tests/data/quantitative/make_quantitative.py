#!/usr/bin/python3
"""Makes the segmentation and parametric map fixtures with pydicom and numpy (Debian's
python3-pydicom and python3-numpy; run from this folder), with the truth of every frame as a PGM:

  seg_binary.dcm        binary Segmentation, Bits Allocated 1, 7 frames of 23 x 38 (874 bits: every
                        frame after the first starts in the middle of a byte); truth: pydicom's
                        unpacking of the bits, 0 black and 1 white (seg_binary_N.pgm)
  seg_fractional.dcm    FRACTIONAL Segmentation, 8 bits, Maximum Fractional Value 100, 2 frames;
                        truth: the stored value scaled so that 100 is white (seg_fractional_N.pgm)
  pmap_float.dcm        Parametric Map in Float Pixel Data, 3 frames of 13 x 17 with NaN and both
                        infinities: frame 1 has a LINEAR window of centre 0.5 and width 1 and frame 2
                        one of centre 0.25 and width 0.5 (Frame VOI LUT, per frame), frame 3 none
  pmap_double.dcm       Parametric Map in Double Float Pixel Data, 2 frames of 9 x 11, no window,
                        values from -1000 to 3000 with NaN and infinities
For the float maps the truth is the linear map computed here: a window as LINEAR_EXACT (c - w/2 is
black, c + w/2 white), else the frame's finite minimum to its maximum; NaN and infinities black;
t = (v - low) / (high - low) * 255, rounded half up and clamped (pmap_*_N.pgm).
Everything is a few KiB; the end-to-end tests render them on every platform.
The fixtures, and variants of them with the bad input a reader must survive (frames claimed past the
value, stored bits or samples that do not fit single bits, a float value of no whole number of
samples, Pixel Data beside Float Pixel Data, a 65535 x 65535 single-bit frame), are also written as
seeds of the whole-plug-in fuzz target (fuzz/corpus/plugin, named by their SHA-1)."""
import hashlib
import io
import os

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

SEGMENTATION = "1.2.840.10008.5.1.4.1.1.66.4"
PARAMETRIC_MAP = "1.2.840.10008.5.1.4.1.1.30"
ROOT = "1.2.826.0.1.3680043.8.1055.1.20261218."


def base(sop_class, n, rows, cols, frames):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ROOT + str(n)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = ROOT + str(n)
    ds.Modality = "SEG" if sop_class == SEGMENTATION else "MR"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = str(frames)
    ds.Rows = rows
    ds.Columns = cols
    return ds


def write_pgm(name, picture):
    rows, cols = picture.shape
    with open(name, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (cols, rows))
        f.write(picture.astype(np.uint8).tobytes())


def linear_map(values, low, high):
    """The float pictures' map, operation for operation as the renderer does it in doubles."""
    divisor = high - low
    if not divisor > 0:
        divisor = 1.0
    t = (values - low) / divisor * 255.0
    out = np.where(t > 255, 255.0, np.floor(t + 0.5))
    out = np.where(t >= 0, out, 0.0)  # also NaN
    return np.where(np.isfinite(values), out, 0.0).astype(np.uint8)


def float_truth(name, ds, windows):
    """Reads the frames back with pydicom and writes the truth of each."""
    frames = pydicom.dcmread(name + ".dcm").pixel_array.astype(np.float64)
    for i, frame in enumerate(frames):
        if windows[i] is not None:
            c, w = windows[i]
            low, high = c - w / 2, c + w / 2
        else:
            finite = frame[np.isfinite(frame)]
            low, high = (finite.min(), finite.max()) if finite.size else (1e300, -1e300)
        write_pgm("%s_%d.pgm" % (name, i + 1), linear_map(frame, low, high))


rng = np.random.default_rng(20261218)

# Binary segmentation: seven frames of 874 bits, one per segment and slice, packed one after the other.
rows, cols, frames = 23, 38, 7
yy, xx = np.mgrid[0:rows, 0:cols]
masks = np.stack([((xx - 5 * k - 6) ** 2 + (yy - 11) ** 2 < (4 + k) ** 2) | (xx == k) for k in range(frames)])
masks = masks.astype(np.uint8)
ds = base(SEGMENTATION, 1, rows, cols, frames)
ds.BitsAllocated = 1
ds.BitsStored = 1
ds.HighBit = 0
ds.PixelRepresentation = 0
ds.SegmentationType = "BINARY"
packed = pack_bits(masks.ravel())
ds.PixelData = packed + (b"\0" if len(packed) % 2 else b"")
ds["PixelData"].VR = "OB"
ds.save_as("seg_binary.dcm", write_like_original=False)
unpacked = pydicom.dcmread("seg_binary.dcm").pixel_array
assert unpacked.shape == (frames, rows, cols) and (unpacked == masks).all()
for i in range(frames):
    write_pgm("seg_binary_%d.pgm" % (i + 1), unpacked[i] * 255)

# Fractional segmentation: 0 to 100 is the fraction, values above it (not defined) show white.
rows, cols, frames = 10, 15, 2
fractions = np.stack([np.clip((xx[:rows, :cols] * 7 + yy[:rows, :cols] * 3 + 40 * k) % 110, 0, 120)
                      for k in range(frames)]).astype(np.uint8)
fractions[1, 0, :3] = [101, 200, 255]
ds = base(SEGMENTATION, 2, rows, cols, frames)
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.SegmentationType = "FRACTIONAL"
ds.SegmentationFractionalType = "PROBABILITY"
ds.MaximumFractionalValue = 100
ds.PixelData = fractions.tobytes()
ds["PixelData"].VR = "OB"
ds.save_as("seg_fractional.dcm", write_like_original=False)
stored = pydicom.dcmread("seg_fractional.dcm").pixel_array.astype(np.float64)
for i in range(frames):
    write_pgm("seg_fractional_%d.pgm" % (i + 1), linear_map(stored[i], 0.0, 100.0))


def specials(frame):
    frame.flat[[3, 40, 77]] = [np.nan, np.inf, -np.inf]
    return frame


# Float parametric map: values in [0, 1] as probability maps carry them, a little beyond at the ends.
rows, cols, frames = 13, 17, 3
values = np.stack([specials(rng.uniform(-0.1, 1.1, (rows, cols))) for _ in range(frames)]).astype(np.float32)
ds = base(PARAMETRIC_MAP, 3, rows, cols, frames)
ds.BitsAllocated = 32
ds.FloatPixelData = values.tobytes()
windows = [(0.5, 1.0), (0.25, 0.5), None]
per_frame = Sequence()
for window in windows:
    item = Dataset()
    if window is not None:
        voi = Dataset()
        voi.WindowCenter = window[0]
        voi.WindowWidth = window[1]
        voi.VOILUTFunction = "LINEAR"
        item.FrameVOILUTSequence = Sequence([voi])
    position = Dataset()
    position.ImagePositionPatient = [0, 0, len(per_frame)]
    item.PlanePositionSequence = Sequence([position])
    per_frame.append(item)
ds.PerFrameFunctionalGroupsSequence = per_frame
ds.save_as("pmap_float.dcm", write_like_original=False)
float_truth("pmap_float", ds, windows)

# Double float parametric map: an ADC-like range, no window.
rows, cols, frames = 9, 11, 2
values = np.stack([specials(rng.uniform(-1000, 3000, (rows, cols))) for _ in range(frames)])
ds = base(PARAMETRIC_MAP, 4, rows, cols, frames)
ds.BitsAllocated = 64
ds.DoubleFloatPixelData = values.astype("<f8").tobytes()
ds.save_as("pmap_double.dcm", write_like_original=False)
float_truth("pmap_double", ds, [None, None])


# Seeds of the whole-plug-in fuzz target.
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "fuzz", "corpus", "plugin")


def seed(data):
    with open(os.path.join(CORPUS, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def variant(name, change):
    ds = pydicom.dcmread(name)
    change(ds)
    out = io.BytesIO()
    ds.save_as(out, write_like_original=False)
    seed(out.getvalue())


for name in ("seg_binary.dcm", "seg_fractional.dcm", "pmap_float.dcm", "pmap_double.dcm"):
    seed(open(name, "rb").read())
variant("seg_binary.dcm", lambda ds: setattr(ds, "NumberOfFrames", "1000"))
variant("seg_binary.dcm", lambda ds: setattr(ds, "BitsStored", 8))
variant("seg_binary.dcm", lambda ds: setattr(ds, "SamplesPerPixel", 3))


def huge(ds):
    ds.Rows = 65535
    ds.Columns = 65535
    ds.NumberOfFrames = "1"


variant("seg_binary.dcm", huge)
variant("pmap_float.dcm", lambda ds: setattr(ds, "FloatPixelData", ds.FloatPixelData[:-6]))
variant("pmap_double.dcm", lambda ds: setattr(ds, "DoubleFloatPixelData", ds.DoubleFloatPixelData[:-4]))


def with_pixel_data(ds):
    ds.BitsAllocated = 8
    ds.PixelData = bytes(range(13 * 17)) + b"\0"
    ds["PixelData"].VR = "OB"


variant("pmap_float.dcm", with_pixel_data)
