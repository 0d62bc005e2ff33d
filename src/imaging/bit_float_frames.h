#pragma once
// Native frames whose samples are not integers of 8, 16 or 32 bits: single bits (binary
// segmentations and old 1-bit images) and the float and double float values of parametric maps.
// Internal to imaging: RenderNativeFrame hands such frames here. Each reads only its frame's bytes,
// then renders from those bytes and the description alone.
#include <cstdint>

#include "base/byte_buffer.h"
#include "dicom/dicom_file.h"
#include "imaging/image_description.h"

// Frame `frameIndex` (from 0) of single-bit samples: 0 black and 1 white (inverted for MONOCHROME1).
// The frame is read from its first bit, which need not start a byte.
bool RenderBitFrame(const DicomFile& file, const ImageDescription& description, int32_t frameIndex, ByteBuffer& out);

// One frame of float or double float samples, `description` being that frame's (DescribeFrame).
bool RenderFloatFrame(const DicomFile& file, const ImageDescription& description, int32_t frameIndex, ByteBuffer& out);
